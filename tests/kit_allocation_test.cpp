// The parallel deflate and the ZIP writer under an allocation that fails, as an exhausted memory would, on whichever
// thread: the failure comes out as std::bad_alloc, every thread is joined, nothing is held (a leak shows in the
// AddressSanitizer build) and the archive's path keeps what it had. A program of its own: the operator new that fails
// on demand cannot share a process with ThreadSanitizer's.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "failing_allocation.hpp"
#include "kit/core/parallel_deflate.hpp"
#include "kit/core/zip_writer.hpp"
#include "package_support.hpp"

namespace {

// More pieces than the threads may hold at once, so that a thread left waiting for room would never end.
constexpr std::size_t kPieces = 14;
constexpr unsigned kThreads = 3;

std::string pieceText(std::size_t i) { return std::string(10000 + i, char('a' + i)); }

TEST(ParallelDeflate, AFailedAllocationOnAnyThreadIsRethrown) {
    std::size_t n = 0;
    for (;; ++n) {
        bool threw = false, ok = false;
        failAllocationAfter(n);
        try {
            s3d::ParallelDeflate deflate(kPieces, pieceText, 7, kThreads);
            ok = deflate.run([](const std::string& bytes) { return !bytes.empty(); });
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        if (!stopFailingAllocations()) {
            EXPECT_TRUE(ok);
            break;
        }
        EXPECT_TRUE(threw) << "allocation " << n;
    }
    EXPECT_GT(n, kPieces) << "each piece allocates";
}

TEST(ZipWriter, AFailedAllocationInAMemberOfPiecesLeavesThePathAsItWas) {
    TemporaryFolder folder;
    const auto path = folder.path() / "old.zip";
    writeFile(path, "previous");
    for (std::size_t n = 0;; ++n) {
        bool threw = false, written = false;
        failAllocationAfter(n);
        try {
            s3d::ZIPWriter writer{s3d::fromUtf8(path.string())};
            written = writer.addZipEntry("made", kPieces, pieceText, kPieces * 10100, 7, kThreads) &&
                      writer.closeZipWriter();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        if (!stopFailingAllocations()) {
            EXPECT_TRUE(written);
            std::string whole;
            for (std::size_t i = 0; i < kPieces; ++i) whole += pieceText(i);
            EXPECT_TRUE(readZipMembers(path).at(0).bytes == whole);
            break;
        }
        EXPECT_TRUE(threw || !written) << "allocation " << n;
        ASSERT_EQ(readFile(path), "previous") << "allocation " << n;
        ASSERT_EQ(folderNames(folder.path()), std::set<std::string>{"old.zip"}) << "allocation " << n;
    }
}

}  // namespace
