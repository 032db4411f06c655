/*
 * Tests BinaryReader, ZIPWriter and randomUint32 against real files in a TemporaryFolder, reading
 * archives back through readZipMembers. Most ZIPWriter tests make the write fail in some way: a
 * throwing piece, a release without closeZipWriter, a full disk, an unwritable file or a path that
 * is not a regular file. After each failure they check that the path still holds its old bytes and
 * that folderNames shows no file left beside it. Others pin down writing through symbolic links
 * and which permission bits the archive ends up with.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kit/core/binary_reader.hpp"
#include "kit/core/random.hpp"
#include "kit/core/zip_writer.hpp"
#include "package_support.hpp"

namespace {

// The kit takes s3d::String, so paths go over as UTF-8; this is how the Japanese archive name
// reaches the writer.
s3d::String pathString(const std::filesystem::path& path) { return s3d::fromUtf8(path.string()); }

TEST(BinaryReader, ReadsWholeFilesAcrossBufferBoundaries) {
    TemporaryFolder folder;
    // Covers an empty file, a single byte, an exact power of two and a larger size that is not a
    // multiple of it.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
        std::string bytes(size, '\0');
        // Each byte depends on its position, and i = 0 gives a zero byte, so a dropped, repeated
        // or shifted block shows in the comparison.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 256);
        const auto path = folder.path() / ("f" + std::to_string(size));
        writeFile(path, bytes);
        s3d::BinaryReader reader{pathString(path)};
        EXPECT_TRUE(reader.isOpen());
        const s3d::ByteArray read = reader.readAllBytes();
        EXPECT_EQ(std::string(read.begin(), read.end()), bytes) << size;
        EXPECT_EQ(reader.readAllBytes().size(), size) << "a second read starts again";
    }
}

TEST(BinaryReader, MissingFileOrFolderGivesNothingAndAClosedReader) {
    TemporaryFolder folder;
    // Both a path that does not exist and the folder itself must give no bytes and leave the
    // reader closed.
    for (const auto& path : {folder.path() / "missing", folder.path()}) {
        s3d::BinaryReader reader{pathString(path)};
        EXPECT_TRUE(reader.readAllBytes().empty()) << path;
        EXPECT_FALSE(reader.isOpen()) << path;
    }
}

TEST(ZipWriter, MembersReadBackInOrderWithTheirBytes) {
    TemporaryFolder folder;
    const auto path = folder.path() / "日本語.zip";
    writeFile(path, std::string(100000, 'x'));  // replaced, not appended to
    // 3 << 20 is 3 MiB, far larger than the small members.
    std::string big(3 << 20, '\0');
    // The bytes are derived from the index, so the content varies across the whole member.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::vector<ZipMember> expected = {
        {"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", ""}, {"a/b/big", big}};
    {
        s3d::ZIPWriter writer{pathString(path)};
        ASSERT_TRUE(writer.isOpen());
        for (const auto& m : expected) EXPECT_TRUE(writer.addZipEntry(m.name, m.bytes.data(), m.bytes.size(), 7));
        EXPECT_TRUE(writer.closeZipWriter());
        // After closeZipWriter has succeeded, a second close and a late addZipEntry both fail.
        EXPECT_FALSE(writer.closeZipWriter()) << "already closed";
        EXPECT_FALSE(writer.addZipEntry("late", "x", 1, 7));
    }
    const auto members = readZipMembers(path);
    ASSERT_EQ(members.size(), expected.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i].name, expected[i].name);
        EXPECT_TRUE(members[i].bytes == expected[i].bytes) << expected[i].name;
    }
}

// A member made of pieces on several threads is one deflate stream: read back whole with its CRC, whatever the
// pieces' sizes (empty, shorter than the 32 KiB a piece is primed with, longer) and however many threads make them.
TEST(ZipWriter, AMemberMadeOfPiecesReadsBackWhole) {
    // A fixed seed makes every run build the same pieces.
    std::mt19937 random(7);
    std::vector<std::string> pieces;
    for (std::size_t size : {0u, 1u, 100u, 0u, 40000u, 5u, 70000u, 32768u, 300000u, 0u, 12u}) {
        std::string text(size, '\0');
        // Words from a small vocabulary: text that finds its matches in the piece before it.
        for (std::size_t i = 0; i < size; ++i) text[i] = "abcdefgh <>/=\"\r\n"[random() % 14 < 9 ? i % 9 : random() % 14];
        pieces.push_back(std::move(text));
    }
    std::string whole;
    for (const auto& p : pieces) whole += p;
    TemporaryFolder folder;
    // Thread counts from 1 to 8 are crossed with 1, 2 and all 11 pieces, so some runs have fewer
    // pieces than threads.
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        for (std::size_t count : {std::size_t{1}, std::size_t{2}, pieces.size()}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " pieces");
            // The same path is used in every round, so each writer replaces the archive the round
            // before it left.
            const auto path = folder.path() / "pieces.zip";
            std::string expected;
            for (std::size_t i = 0; i < count; ++i) expected += pieces[i];
            {
                s3d::ZIPWriter writer{pathString(path)};
                // Ordinary members before and after the pieced one show that it sits in the
                // archive without disturbing its neighbours.
                EXPECT_TRUE(writer.addZipEntry("first", "one", 3, 7));
                // The pieces are asked for by index, and their total size, expected.size(), is
                // passed in before any piece is made.
                EXPECT_TRUE(writer.addZipEntry("made", count, [&](std::size_t i) { return pieces[i]; },
                                               expected.size(), 7, threads));
                EXPECT_TRUE(writer.addZipEntry("after", "two", 3, 7));
                EXPECT_TRUE(writer.closeZipWriter());
            }
            const auto members = readZipMembers(path);
            ASSERT_EQ(members.size(), 3u);
            EXPECT_EQ(members[0].bytes, "one");
            EXPECT_TRUE(members[1].bytes == expected);
            EXPECT_EQ(members[2].bytes, "two");
        }
    }
}

TEST(ZipWriter, AFailingPieceFailsTheArchiveAndLeavesThePathAsItWas) {
    TemporaryFolder folder;
    const auto path = folder.path() / "old.zip";
    writeFile(path, "previous");
    for (unsigned threads : {1u, 4u}) {
        {
            s3d::ZIPWriter writer{pathString(path)};
            const auto piece = [](std::size_t i) -> std::string {
                // Piece 5 throws; with 4 threads that happens away from the calling thread, yet
                // addZipEntry must still throw it.
                if (i == 5) throw std::bad_alloc();
                // 20 pieces of 100000 bytes make the 2000000 passed as the total.
                return std::string(100000, char('a' + i));
            };
            EXPECT_THROW(writer.addZipEntry("made", 20, piece, 2000000, 7, threads), std::bad_alloc);
            // Once a member has failed, the writer also refuses to close.
            EXPECT_FALSE(writer.closeZipWriter());
        }
        EXPECT_EQ(readFile(path), "previous");
        // Exactly one entry is left in the folder, the old archive itself.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    }
}

TEST(ZipWriter, ReleasingAnOpenWriterLeavesThePathAsItWas) {
    TemporaryFolder folder;
    const auto path = folder.path() / "released.zip";
    writeFile(path, "the user's file");
    {
        s3d::ZIPWriter writer{pathString(path)};
        ASSERT_TRUE(writer.isOpen());
        EXPECT_TRUE(writer.addZipEntry("one", "1", 1, 7));
        EXPECT_EQ(readFile(path), "the user's file") << "nothing replaced before the close";
    }
    // Destroying the writer without closeZipWriter keeps the old file and leaves nothing beside
    // it.
    EXPECT_EQ(readFile(path), "the user's file");
    EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"released.zip"});
}

TEST(ZipWriter, UnopenablePathCreatesNothingAndFailsEveryCall) {
    TemporaryFolder folder;
    // The parent folder does not exist, and the writer must not create it.
    const auto path = folder.path() / "no such folder" / "a.zip";
    s3d::ZIPWriter writer{pathString(path)};
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.addZipEntry("a", "a", 1, 7));
    EXPECT_FALSE(writer.closeZipWriter());
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

// A folder or a device at the path is left alone: renaming over /dev/null as root would replace the device.
TEST(ZipWriter, RefusesWhatIsNotARegularFile) {
    TemporaryFolder folder;
    std::filesystem::create_directory(folder.path() / "sub");
    for (const std::filesystem::path& path : {folder.path() / "sub", std::filesystem::path("/dev/null")}) {
        // /dev/null may be absent, and then that case is skipped.
        if (!std::filesystem::exists(path)) continue;
        // symlink_status records the type of the path itself, not of anything a link points to.
        const auto type = std::filesystem::symlink_status(path).type();
        s3d::ZIPWriter writer{pathString(path)};
        EXPECT_FALSE(writer.isOpen()) << path;
        EXPECT_FALSE(writer.closeZipWriter()) << path;
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type) << path;
    }
    EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"sub"});
}

// True only when both the single member "m" and the close succeed.
bool writeArchive(const std::filesystem::path& path, const std::string& bytes) {
    s3d::ZIPWriter writer{pathString(path)};
    return writer.addZipEntry("m", bytes.data(), bytes.size(), 7) && writer.closeZipWriter();
}

// The user means the file a link names: it is replaced, and the link stays a link.
TEST(ZipWriter, WritesThroughSymbolicLinks) {
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    fs::create_directory(folder.path() / "real");
    writeFile(folder.path() / "real" / "target.pptx", "old");
    // link.pptx is relative, link2.pptx reaches the file through two links, and dangling.pptx
    // names a file that does not exist yet.
    fs::create_symlink("real/target.pptx", folder.path() / "link.pptx");
    fs::create_symlink("link.pptx", folder.path() / "link2.pptx");
    fs::create_symlink(folder.path() / "real" / "new.pptx", folder.path() / "dangling.pptx");

    ASSERT_TRUE(writeArchive(folder.path() / "link2.pptx", "through two links"));
    ASSERT_TRUE(writeArchive(folder.path() / "dangling.pptx", "a new file"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link.pptx"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link2.pptx"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "dangling.pptx"));
    EXPECT_EQ(readZipMembers(folder.path() / "real" / "target.pptx").at(0).bytes, "through two links");
    EXPECT_EQ(readZipMembers(folder.path() / "real" / "new.pptx").at(0).bytes, "a new file");
    // The new file is created where the dangling link points, and no other file is left in the
    // folder.
    EXPECT_EQ(folderNames(folder.path() / "real"), (std::set<std::string>{"new.pptx", "target.pptx"}));
}

TEST(ZipWriter, NewFilesTakeTheUmaskReplacedOnesKeepTheirMode) {
    namespace fs = std::filesystem;
    TemporaryFolder folder;
    // A new file gets 0666 less the umask, so 022 gives 0644; a replaced file keeps its old mode
    // even when the umask is narrower (077 and 0664) or the mode has an execute bit (0751).
    const struct {
        mode_t umask;
        std::optional<fs::perms> existing;
        fs::perms expected;
    } cases[] = {
        {022, std::nullopt, fs::perms(0644)},
        {077, std::nullopt, fs::perms(0600)},
        {002, std::nullopt, fs::perms(0664)},
        {077, fs::perms(0664), fs::perms(0664)},
        {022, fs::perms(0600), fs::perms(0600)},
        {022, fs::perms(0751), fs::perms(0751)},
    };
    // n is advanced as the path is built, so the messages number the cases from 1.
    int n = 0;
    for (const auto& c : cases) {
        const auto path = folder.path() / ("f" + std::to_string(n++) + ".zip");
        if (c.existing) {
            writeFile(path, "old");
            fs::permissions(path, *c.existing);
        }
        // The umask is restored before the assertion, so a failed case does not change it for the
        // cases after it.
        const mode_t previous = ::umask(c.umask);
        const bool written = writeArchive(path, "new");
        ::umask(previous);
        ASSERT_TRUE(written) << n;
        EXPECT_EQ(fs::status(path).permissions(), c.expected) << "case " << n;
    }
}

// Renaming over a file needs only its folder's permission; a file its user may not write is refused all the same.
// Root may write any file, so as root the check runs in a child that gives its rights up.
TEST(ZipWriter, AFileTheUserMayNotWriteStaysAsItIs) {
    TemporaryFolder folder;
    // Full rights on the folder, so only the file's own 0444 mode can stop the write.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    const auto path = folder.path() / "read-only.zip";
    writeFile(path, "keep");
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const auto attempt = [&] { return writeArchive(path, "new"); };
    if (::geteuid() != 0) {
        EXPECT_FALSE(attempt());
    } else {
        // Flushing first keeps buffered output from being written a second time by the child.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The group is dropped before the user, since once setuid has given up root the group can
        // no longer be changed. The child exits 0 only when both drops succeed and the write is
        // refused, and _exit skips the parent's exit handlers.
        if (child == 0) _exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && !attempt() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readFile(path), "keep");
    EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"read-only.zip"});
}

TEST(ZipWriter, AFullDiskLeavesThePathAsItWas) {
    TemporaryFolder folder;
    // Runs the body with the folder on a 64 KiB tmpfs; an empty result means that could not be set
    // up.
    const auto result = inPrivateTmpfs(folder.path(), "size=64k", [&] {
        const auto path = folder.path() / "a.zip";
        writeFile(path, "the user's file");
        std::mt19937 random(7);
        std::string noise(200000, '\0');  // deflate cannot shrink it below the 64 KiB
        // Random bytes from the seeded generator, so deflate cannot make them fit the small mount.
        for (char& c : noise) c = static_cast<char>(random());
        EXPECT_FALSE(writeArchive(path, noise));
        EXPECT_TRUE(readFile(path) == "the user's file");
        EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"a.zip"});
    });
    if (!result) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_TRUE(*result);
}

TEST(Random, StaysInItsClosedRangeAndReachesBothEnds) {
    // Equal bounds give back that one value.
    EXPECT_EQ(s3d::randomUint32(5, 5), 5u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto v = s3d::randomUint32(3, 6);
        EXPECT_GE(v, 3u);
        EXPECT_LE(v, 6u);
        seen.insert(v);
    }
    // All four values from 3 to 6 turn up within 1000 draws.
    EXPECT_EQ(seen.size(), 4u);
    s3d::randomUint32(0, 0xFFFFFFFFu);  // the whole range has no rejection bound and must not hang
}

}  // namespace
