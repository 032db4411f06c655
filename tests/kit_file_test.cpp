#include <set>

#include <gtest/gtest.h>

#include "kit/binary_reader.hpp"
#include "kit/random.hpp"
#include "kit/zip_writer.hpp"
#include "package_support.hpp"

namespace {

s3d::String pathString(const std::filesystem::path& path) { return s3d::fromUtf8(path.string()); }

TEST(BinaryReader, ReadsWholeFilesAcrossBufferBoundaries) {
    TemporaryFolder folder;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{200001}}) {
        std::string bytes(size, '\0');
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
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::vector<ZipMember> expected = {
        {"[Content_Types].xml", "<Types/>"}, {"_rels/.rels", ""}, {"a/b/big", big}};
    {
        s3d::ZIPWriter writer{pathString(path)};
        ASSERT_TRUE(writer.isOpen());
        for (const auto& m : expected) EXPECT_TRUE(writer.addZipEntry(m.name, m.bytes.data(), m.bytes.size(), 7));
        EXPECT_TRUE(writer.closeZipWriter());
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

TEST(ZipWriter, ReleasingAnOpenWriterFinishesTheArchive) {
    TemporaryFolder folder;
    const auto path = folder.path() / "released.zip";
    {
        s3d::ZIPWriter writer{pathString(path)};
        EXPECT_TRUE(writer.addZipEntry("one", "1", 1, 7));
    }
    const auto members = readZipMembers(path);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].bytes, "1");
}

TEST(ZipWriter, UnopenablePathCreatesNothingAndFailsEveryCall) {
    TemporaryFolder folder;
    const auto path = folder.path() / "no such folder" / "a.zip";
    s3d::ZIPWriter writer{pathString(path)};
    EXPECT_FALSE(writer.isOpen());
    EXPECT_FALSE(writer.addZipEntry("a", "a", 1, 7));
    EXPECT_FALSE(writer.closeZipWriter());
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST(ZipWriter, WriteErrorsAreReportedByTheClose) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    s3d::ZIPWriter writer{u"/dev/full"};
    ASSERT_TRUE(writer.isOpen());
    writer.addZipEntry("small", "abc", 3, 7);  // may still sit in a buffer
    EXPECT_FALSE(writer.closeZipWriter());
}

TEST(Random, StaysInItsClosedRangeAndReachesBothEnds) {
    EXPECT_EQ(s3d::randomUint32(5, 5), 5u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto v = s3d::randomUint32(3, 6);
        EXPECT_GE(v, 3u);
        EXPECT_LE(v, 6u);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 4u);
    s3d::randomUint32(0, 0xFFFFFFFFu);  // the whole range has no rejection bound and must not hang
}

}  // namespace
