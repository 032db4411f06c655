/*
 * Writes three packages (empty, a dot grid and a fan of 200 lines), converts all of them to PDF
 * with a single headless LibreOffice run, and uses pdfinfo to check that each PDF has exactly one
 * page with a 16:9 aspect. The conversion runs with a throwaway profile inside the temporary
 * folder and, where user namespaces allow, with no network.
 */
#include "package/package_writer.hpp"

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

#include "package_support.hpp"
#include "sample_shapes.hpp"

namespace fs = std::filesystem;

namespace {

// Line i has red channel i and x coordinates i * 40000 and 9144000 - i * 80000; for i = 100 these
// are 4000000 and 1144000. The two flags follow i % 2 and i % 3.
s3d::Array<LineShape> fan() {
    s3d::Array<LineShape> lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back({{std::uint8_t(i), 0, 0, 255}, i * 40000, 200000, 9144000 - i * 80000, 4700000,
                         i % 2 == 1, i % 3 == 1});
    return lines;
}

// Without network: LibreOffice must not need it, and a test must not reach out.
std::string isolated() { return runCommand("unshare -rn true").status == 0 ? "unshare -rn " : ""; }

TEST(LibreOffice, ConvertsPackagesToOneWidescreenPage) {
    ASSERT_EQ(runCommand("command -v soffice").status, 0) << "LibreOffice Impress is missing: run tools/setup";
    TemporaryFolder folder;
    const struct {
        const char* name;
        s3d::Array<DotShape> dots;
        s3d::Array<LineShape> lines;
    } cases[] = {{"empty", {}, {}}, {"dots", dotGrid64(), {}}, {"lines", {}, fan()}};

    std::string inputs;
    {
        // The scope restores the previous working directory as soon as the packages are written,
        // so soffice and pdfinfo run from the original one.
        WorkingDirectory there{builtTemplateParent()};
        for (const auto& c : cases) {
            const fs::path path = folder.path() / (std::string(c.name) + ".pptx");
            ASSERT_TRUE(savePptx(c.dots, c.lines, s3d::fromUtf8(path.string()), 4)) << c.name;
            inputs += " " + shellQuote(path.string());
        }
    }
    const fs::path profile = folder.path() / "profile";
    const fs::path pdfs = folder.path() / "pdf";
    // Passing every input to one soffice call starts LibreOffice once; the private
    // UserInstallation keeps the user's own profile out of the run.
    const auto conversion = runCommand(isolated() + "soffice --headless --norestore --nolockcheck --nodefault" +
                                       " -env:UserInstallation=file://" + profile.string() +
                                       " --convert-to pdf --outdir " + shellQuote(pdfs.string()) + inputs);
    ASSERT_EQ(conversion.status, 0) << conversion.output;

    const std::regex pages(R"(Pages:\s+(\d+))"), size(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pdf = pdfs / (std::string(c.name) + ".pdf");
        ASSERT_TRUE(fs::exists(pdf)) << conversion.output;
        const auto info = runCommand("pdfinfo " + shellQuote(pdf.string()));
        ASSERT_EQ(info.status, 0) << info.output;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(info.output, match, pages)) << info.output;
        EXPECT_EQ(match[1], "1");
        ASSERT_TRUE(std::regex_search(info.output, match, size)) << info.output;
        // The ratio is compared rather than the sizes: for 16:9 it is about 1.778, as with a page
        // of 960 x 540 pts.
        EXPECT_NEAR(std::stod(match[1]) / std::stod(match[2]), 16.0 / 9.0, 0.01) << info.output;
    }
}

}  // namespace
