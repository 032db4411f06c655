/*
 * Drives savePptx and checks what it writes: member order and bytes against the built template,
 * the deflate level, line width in quarter points, replacement of an existing file, and failures.
 * A failure must leave the user's file untouched and report the unread template part through
 * takeUnreadTemplatePart. The PackageWriter fixture moves into the built template's parent folder,
 * so the relative template lookup succeeds. One test copies this program elsewhere and starts it
 * there; a namespace-scope initializer in that copy sees an environment variable, writes one
 * package and exits before any test runs.
 */
#include "package/package_writer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "package/slide_geometry.hpp"
#include "package_support.hpp"

namespace fs = std::filesystem;

namespace {

// Conversion goes through UTF-8, so names in any script reach the writer intact.
s3d::String pathString(const fs::path& path) { return s3d::fromUtf8(path.string()); }

class PackageWriter : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the working directory is
    // restored before the output folder is removed.
    TemporaryFolder output;
    WorkingDirectory workingDirectory{builtTemplateParent()};
};

const s3d::Array<DotShape> twoDots{{0, 0, 10, 10, {1, 2, 3, 255}}, {10, 0, 10, 10, {4, 5, 6, 255}}};
const s3d::Array<LineShape> oneLine{{{0, 0, 0, 255}, 0, 0, 100, 100, false, true}};

TEST(PackageNames, TemplatePathKeepsThePartName) {
    // The expected values are UTF-16 literals: the part name is kept unchanged behind the
    // "template/" prefix.
    EXPECT_EQ(templatePath("[Content_Types].xml"), u"template/[Content_Types].xml");
    EXPECT_EQ(templatePath("ppt/slides/_rels/slide1.xml.rels"), u"template/ppt/slides/_rels/slide1.xml.rels");
}

// Formed here rather than taken from the writer's table, so that two names swapped there show.
std::vector<std::string> partsInOrder() {
    // Six fixed names, 11 layout relationship files, 11 layouts and the nine below give the 37
    // that the test asserts.
    std::vector<std::string> names = {"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                                      "docProps/thumbnail.jpeg", "ppt/_rels/presentation.xml.rels"};
    for (int i = 1; i <= 11; ++i) names.push_back(fmt::format("ppt/slideLayouts/_rels/slideLayout{}.xml.rels", i));
    for (int i = 1; i <= 11; ++i) names.push_back(fmt::format("ppt/slideLayouts/slideLayout{}.xml", i));
    for (const char* name : {"ppt/slideMasters/_rels/slideMaster1.xml.rels", "ppt/slideMasters/slideMaster1.xml",
                             "ppt/theme/theme1.xml", "ppt/presentation.xml", "ppt/presProps.xml",
                             "ppt/tableStyles.xml", "ppt/viewProps.xml", "ppt/slides/_rels/slide1.xml.rels",
                             "ppt/slides/slide1.xml"})
        names.push_back(name);
    return names;
}

// Raw deflate as the archive stores it (zlib's default window and memory), at `level`.
std::string deflated(const std::string& bytes, int level) {
    z_stream stream{};
    // A negative window-bits value makes zlib write raw deflate with no zlib header or checksum,
    // and memory level 8 is zlib's default.
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound sizes the buffer so that one Z_FINISH call can finish the stream, which the
    // check below expects.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // total_out is the number of bytes actually produced, so the buffer is cut down to it.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

TEST_F(PackageWriter, MembersComeInOrderWithTheTemplateBytesAndTheSlideLast) {
    const auto path = output.path() / "out.pptx";
    ASSERT_TRUE(savePptx(twoDots, oneLine, pathString(path), 4));
    const auto members = readZipMembers(path);
    const std::vector<std::string> parts = partsInOrder();
    ASSERT_EQ(parts.size(), 37u);
    std::vector<std::string> names;
    for (const ZipMember& member : members) names.push_back(member.name);
    EXPECT_EQ(names, parts);
    // The writer's own table must agree with the list built here, so a swap in either shows up.
    EXPECT_EQ(std::vector<std::string>(packagePartNames.begin(), packagePartNames.end()), parts);
    ASSERT_EQ(members.size(), parts.size());
    // The last member is the generated slide, which has no template file, hence the bound i + 1 <
    // size.
    for (std::size_t i = 0; i + 1 < members.size(); ++i) {
        EXPECT_FALSE(members[i].bytes.empty()) << members[i].name;
        EXPECT_TRUE(members[i].bytes == readFile(fs::path("template") / parts[i])) << members[i].name;
    }
    // rfind with position 0 can only match at the start, so this checks that the slide begins with
    // the XML declaration.
    EXPECT_EQ(members.back().bytes.rfind("<?xml", 0), 0u);
    EXPECT_NE(members.back().bytes.find(R"(<p:cNvPr id="6" name="" />)"), std::string::npos);

    // Deflated at level 7: for this template, levels 6 and 8 give other bytes for some part (6 for
    // slideLayout3.xml, slideLayout9.xml and the thumbnail, 8 for slideMaster1.xml).
    const auto stored = readStoredZipMembers(path);
    ASSERT_EQ(stored.size(), members.size());
    // The stored bytes are still deflated, so they are compared with a fresh level-7 deflate of
    // each member's plain bytes.
    for (std::size_t i = 0; i < members.size(); ++i)
        EXPECT_TRUE(stored[i].bytes == deflated(members[i].bytes, 7)) << members[i].name;
}

// The template declares the slide the exports lay their shapes on.
TEST(Template, DeclaresTheSlideSize) {
    tinyxml2::XMLDocument presentation;
    // The part is read straight from the build's template copy, so this test needs no fixture or
    // working directory.
    const fs::path part = builtTemplateParent() / "template" / "ppt" / "presentation.xml";
    ASSERT_EQ(presentation.LoadFile(part.c_str()), tinyxml2::XML_SUCCESS) << part;
    const tinyxml2::XMLElement* size = presentation.RootElement()->FirstChildElement("p:sldSz");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->IntAttribute("cx"), slide::widthEmu);
    EXPECT_EQ(size->IntAttribute("cy"), slide::heightEmu);
}

TEST_F(PackageWriter, LineWidthIsQuarterPointsTimes3175) {
    const struct {
        std::int32_t quarterPoints;
        const char* width;
    } cases[] = {{1, R"(w="3175")"}, {4, R"(w="12700")"}, {20, R"(w="63500")"}};
    // Width in EMU is quarter points times 3175: 1 gives 3175, 4 gives 12700 and 20 gives 63500.
    // Each case saves to the same path and replaces the previous file.
    for (const auto& c : cases) {
        const auto path = output.path() / "width.pptx";
        ASSERT_TRUE(savePptx({}, oneLine, pathString(path), c.quarterPoints));
        EXPECT_NE(readZipMembers(path).back().bytes.find(c.width), std::string::npos) << c.width;
    }
}

TEST_F(PackageWriter, ReplacesAnExistingFileAndTakesAnyName) {
    // The names cover an ordinary one, a non-ASCII name without an extension, and a ".zip"
    // extension.
    for (const char* name : {"old.pptx", "出力", "slide.zip"}) {
        const auto path = output.path() / name;
        // A 1 MiB file of 'x' is in place first; the size check below shows it was replaced rather
        // than appended to or left behind.
        writeFile(path, std::string(1 << 20, 'x'));
        ASSERT_TRUE(savePptx({}, {}, pathString(path), 4)) << name;
        EXPECT_EQ(readZipMembers(path).size(), packagePartCount) << name;
        EXPECT_LT(fs::file_size(path), 1u << 20) << name;
    }
}

TEST_F(PackageWriter, UnwritablePathGivesFalseAndCreatesNothing) {
    // The parent folder does not exist, so the save must fail and must not create it.
    const auto path = output.path() / "missing folder" / "out.pptx";
    EXPECT_FALSE(savePptx(twoDots, oneLine, pathString(path), 4));
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

// 4096 squares of scattered colours: a slide that deflate keeps well above 64 KiB.
s3d::Array<DotShape> manyDots() {
    s3d::Array<DotShape> dots;
    // A fixed seed and a linear congruential step give the same colours in every run; the top
    // three bytes of each state become red, green and blue.
    std::uint32_t seed = 1;
    for (std::int32_t i = 0; i < 4096; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // i % 64 is the column and i / 64 the row, spaced 72000 apart, so the 4096 squares form a
        // 64 × 64 grid.
        dots.push_back({i % 64 * 72000, i / 64 * 72000, 72000, 72000,
                        {std::uint8_t(seed >> 24), std::uint8_t(seed >> 16), std::uint8_t(seed >> 8), 255}});
    }
    return dots;
}

// The slide of a large export is made and deflated on every core: it reads back as the text makeSlideXml prints.
TEST_F(PackageWriter, ALargeSlideReadsBackAsItsText) {
    const auto path = output.path() / "large.pptx";
    const s3d::Array<DotShape> dots = manyDots();
    const s3d::Array<LineShape> lines(700, oneLine.front());
    ASSERT_TRUE(savePptx(dots, lines, pathString(path), 4));
    // The creation id differs between calls, so both texts have its digits replaced by "ID" before
    // the comparison; + 5 steps over the text val=".
    const auto withoutCreationId = [](std::string slide) {
        const std::size_t id = slide.find("val=\"", slide.find("p14:creationId")) + 5;
        return slide.replace(id, slide.find('"', id) - id, "ID");
    };
    const auto members = readZipMembers(path);
    ASSERT_EQ(members.size(), packagePartCount);
    // Four quarter points give 4 × 3175 = 12700, the width passed to makeSlideXml here.
    EXPECT_TRUE(withoutCreationId(members.back().bytes) == withoutCreationId(makeSlideXml(dots, lines, 12700)));
}

// Whatever stops an export, the file the user had at the path stays as it was, byte for byte, and nothing else is
// left in its folder.
TEST_F(PackageWriter, AFailedWriteLeavesThePreviousFileAndNoOther) {
    TemporaryFolder partial;
    // The copy lacks only theme1.xml, so every part before it in package order can still be read.
    fs::copy(builtTemplateParent() / "template", partial.path() / "template", fs::copy_options::recursive);
    fs::remove(partial.path() / "template" / "ppt" / "theme" / "theme1.xml");
    TemporaryFolder empty;
    const std::string previous = "PK\x03\x04 the package the user had";

    // The folder must hold old.pptx alone, with its previous bytes, so any temporary file the
    // writer made must be gone as well.
    const auto expectUnchanged = [&](const fs::path& folder) {
        EXPECT_TRUE(readFile(folder / "old.pptx") == previous);
        EXPECT_EQ(folderNames(folder), std::set<std::string>{"old.pptx"});
    };
    const struct {
        const char* name;
        fs::path workingDirectory;
        const char* unreadPart;  // the part reported missing, if any
    } templates[] = {
        {"one template part missing", partial.path(), "ppt/theme/theme1.xml"},
        {"no template folder", empty.path(), "[Content_Types].xml"},
    };
    for (const auto& c : templates) {
        SCOPED_TRACE(c.name);
        WorkingDirectory there{c.workingDirectory};
        // The previous file is written again for each case, so an earlier case cannot hide a
        // change.
        writeFile(output.path() / "old.pptx", previous);
        EXPECT_FALSE(savePptx(twoDots, {}, pathString(output.path() / "old.pptx"), 4));
        const std::string unread = s3d::toUtf8(takeUnreadTemplatePart());
        // The report is an absolute path under the working directory. With no template folder at
        // all, [Content_Types].xml, the first part in package order, is the one expected.
        EXPECT_EQ(unread, (fs::absolute(c.workingDirectory) / "template" / c.unreadPart).string());
        // A second call must return empty, so each report can be taken only once.
        EXPECT_TRUE(takeUnreadTemplatePart().empty()) << "taken once";
        expectUnchanged(output.path());
    }

    // A full disk and a read-only one, each a small tmpfs of the test's own.
    const struct {
        const char* name;
        bool readOnly;
    } disks[] = {{"full disk", false}, {"read-only folder", true}};
    for (const auto& c : disks) {
        SCOPED_TRACE(c.name);
        TemporaryFolder disk;
        // The tmpfs is given 64k, less than the deflated slide of manyDots, so the write runs out
        // of space.
        const auto result = inPrivateTmpfs(disk.path(), "size=64k", [&] {
            // The previous file is written before the remount, because nothing can be written
            // afterwards.
            writeFile(disk.path() / "old.pptx", previous);
            if (c.readOnly) {
                // A failed ASSERT here only returns from the lambda; the failure still counts in
                // the result that inPrivateTmpfs gives.
                ASSERT_EQ(mount(nullptr, disk.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
            }
            EXPECT_FALSE(savePptx(manyDots(), {}, pathString(disk.path() / "old.pptx"), 4));
            // A full or read-only disk is not a missing template part, so nothing may be reported.
            EXPECT_TRUE(takeUnreadTemplatePart().empty());
            expectUnchanged(disk.path());
        });
        // GTEST_SKIP ends the whole test, so when the first disk case finds no namespace, the
        // second case is not tried.
        if (!result) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_TRUE(*result);
    }
}

TEST_F(PackageWriter, SucceedsAfterAFailureWithNothingReportedMissing) {
    {
        TemporaryFolder empty;
        WorkingDirectory there{empty.path()};
        EXPECT_FALSE(savePptx({}, {}, pathString(output.path() / "a.pptx"), 4));
    }
    EXPECT_TRUE(savePptx({}, {}, pathString(output.path() / "a.pptx"), 4));
    // The failed save's report was never taken, yet after a success nothing may remain to be
    // taken.
    EXPECT_TRUE(takeUnreadTemplatePart().empty());
}

// In a copy of this program started by the test below: one package written, and where its template came from.
[[maybe_unused]] const bool lookupChild = [] {
    const char* out = std::getenv("TESSALINE_LOOKUP_OUTPUT");
    if (out == nullptr) return false;
    const bool written = savePptx({}, {}, s3d::fromUtf8(out), 4);
    std::printf("template folder: %s\n", templateFolder().c_str());
    std::exit(written ? 0 : 1);
}();

// A copy of this program laid out as the build and `cmake --install` lay out theirs, started from elsewhere.
TEST(TemplateLookup, FindsTheTemplateWhereverTheProgramIsStarted) {
    const struct {
        const char* name;
        const char* programTemplate;  // below the prefix (the program is prefix/bin/), or none
        bool workingDirectoryTemplate;
        const char* expected;  // the folder the parts are read from, below the prefix
    } cases[] = {
        {"beside the program", "bin/template", false, "bin/template/"},
        {"in the data folder", "share/tessaline/template", false, "share/tessaline/template/"},
        {"the program's own before the working directory's", "bin/template", true, "bin/template/"},
        {"the working directory's when the program has none", nullptr, true, "work/template/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder prefix;
        for (const char* folder : {"bin", "work", "share/tessaline"}) fs::create_directories(prefix.path() / folder);
        // /proc/self/exe is the running test program, and owner_all makes the copy executable.
        fs::copy_file("/proc/self/exe", prefix.path() / "bin" / "writer");
        fs::permissions(prefix.path() / "bin" / "writer", fs::perms::owner_all);
        if (c.programTemplate)
            fs::copy(builtTemplateParent() / "template", prefix.path() / c.programTemplate, fs::copy_options::recursive);
        if (c.workingDirectoryTemplate)
            fs::copy(builtTemplateParent() / "template", prefix.path() / "work" / "template", fs::copy_options::recursive);
        const fs::path out = prefix.path() / "out.pptx";
        // The copy runs from work/ with the output path in its environment, so its initializer
        // writes out.pptx and prints the folder it used.
        const CommandResult run = runCommand(
            "cd " + shellQuote((prefix.path() / "work").string()) + " && TESSALINE_LOOKUP_OUTPUT=" +
            shellQuote(out.string()) + " " + shellQuote((prefix.path() / "bin" / "writer").string()));
        EXPECT_EQ(run.status, 0) << run.output;
        // A program-side template is printed as an absolute path under the prefix and wins even
        // when work/ also holds one. Only the working directory's template is printed as the
        // relative "template/".
        const std::string expected =
            c.programTemplate ? (prefix.path() / c.expected).string() : "template/";
        EXPECT_NE(run.output.find("template folder: " + expected + "\n"), std::string::npos) << run.output;
        // The package the copy wrote must be complete.
        EXPECT_EQ(readZipMembers(out).size(), packagePartCount);
    }
}

}  // namespace
