#include "package/package_writer.hpp"

#include <gtest/gtest.h>

#include "package_support.hpp"

namespace fs = std::filesystem;

namespace {

s3d::String pathString(const fs::path& path) { return s3d::fromUtf8(path.string()); }

class PackageWriter : public ::testing::Test {
protected:
    TemporaryFolder output;
    WorkingDirectory workingDirectory{builtTemplateParent()};
};

const s3d::Array<DotShape> twoDots{{0, 0, 10, 10, {1, 2, 3, 255}}, {10, 0, 10, 10, {4, 5, 6, 255}}};
const s3d::Array<LineShape> oneLine{{{0, 0, 0, 255}, 0, 0, 100, 100, false, true}};

TEST(PackageNames, TemplatePathKeepsThePartName) {
    EXPECT_EQ(templatePath("[Content_Types].xml"), u"template/[Content_Types].xml");
    EXPECT_EQ(templatePath("ppt/slides/_rels/slide1.xml.rels"), u"template/ppt/slides/_rels/slide1.xml.rels");
}

TEST_F(PackageWriter, MembersComeInTableOrderWithTheTemplateBytesAndTheSlideLast) {
    const auto path = output.path() / "out.pptx";
    ASSERT_TRUE(savePptx(twoDots, oneLine, pathString(path), 4));
    const auto members = readZipMembers(path);
    ASSERT_EQ(members.size(), packagePartCount);
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        EXPECT_EQ(members[i].name, packagePartNames[i]);
        EXPECT_FALSE(members[i].bytes.empty()) << members[i].name;
        EXPECT_TRUE(members[i].bytes == readFile(fs::path("template") / packagePartNames[i])) << members[i].name;
    }
    EXPECT_EQ(members.back().name, "ppt/slides/slide1.xml");
    EXPECT_EQ(members.back().bytes.rfind("<?xml", 0), 0u);
    EXPECT_NE(members.back().bytes.find(R"(<p:cNvPr id="6" name="" />)"), std::string::npos);
}

TEST_F(PackageWriter, LineWidthIsQuarterPointsTimes3175) {
    const struct {
        std::int32_t quarterPoints;
        const char* width;
    } cases[] = {{1, R"(w="3175")"}, {4, R"(w="12700")"}, {20, R"(w="63500")"}};
    for (const auto& c : cases) {
        const auto path = output.path() / "width.pptx";
        ASSERT_TRUE(savePptx({}, oneLine, pathString(path), c.quarterPoints));
        EXPECT_NE(readZipMembers(path).back().bytes.find(c.width), std::string::npos) << c.width;
    }
}

TEST_F(PackageWriter, ReplacesAnExistingFileAndTakesAnyName) {
    for (const char* name : {"old.pptx", "出力", "slide.zip"}) {
        const auto path = output.path() / name;
        writeFile(path, std::string(1 << 20, 'x'));
        ASSERT_TRUE(savePptx({}, {}, pathString(path), 4)) << name;
        EXPECT_EQ(readZipMembers(path).size(), packagePartCount) << name;
        EXPECT_LT(fs::file_size(path), 1u << 20) << name;
    }
}

TEST_F(PackageWriter, UnwritablePathGivesFalseAndCreatesNothing) {
    const auto path = output.path() / "missing folder" / "out.pptx";
    EXPECT_FALSE(savePptx(twoDots, oneLine, pathString(path), 4));
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST_F(PackageWriter, ArchiveThatCannotBeFinishedGivesFalse) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    EXPECT_FALSE(savePptx(twoDots, oneLine, u"/dev/full", 4));
}

// A missing part still gets its empty member, so the archive keeps its layout, but the package is not
// reported as written.
TEST_F(PackageWriter, MissingTemplatePartsGiveEmptyMembersAndFalse) {
    TemporaryFolder partial;
    fs::copy(builtTemplateParent() / "template", partial.path() / "template", fs::copy_options::recursive);
    fs::remove(partial.path() / "template" / "ppt" / "theme" / "theme1.xml");
    TemporaryFolder empty;
    const struct {
        const char* name;
        fs::path folder;
        std::size_t emptyMembers;
    } cases[] = {{"one part missing", partial.path(), 1}, {"no template folder", empty.path(), 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkingDirectory there{c.folder};
        const auto path = output.path() / "partial.pptx";
        EXPECT_FALSE(savePptx(twoDots, {}, pathString(path), 4));
        const auto members = readZipMembers(path);
        ASSERT_EQ(members.size(), packagePartCount);
        std::size_t emptyMembers = 0;
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].name, packagePartNames[i]);
            emptyMembers += members[i].bytes.empty();
        }
        EXPECT_EQ(emptyMembers, c.emptyMembers);
        EXPECT_FALSE(members.back().bytes.empty());
    }
}

}  // namespace
