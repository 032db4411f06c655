/*
 * Builds the one-slide package. It picks the first template folder that exists, copies every part
 * but the last from it into a new archive, and then writes the generated slide as the last member,
 * using several threads only for large slides. A template part that cannot be read stops the
 * export, and its absolute path is kept per thread until takeUnreadTemplatePart collects it.
 */
#include "package/package_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "kit/core/binary_reader.hpp"
#include "kit/core/cores.hpp"
#include "kit/core/zip_writer.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int deflateLevel = 7;
// 12700 EMU make a point and a quarter of that makes a quarter point, so 4 quarter points give
// 12700 EMU.
constexpr std::int32_t emuPerQuarterPoint = 3175;

s3d::String& unreadTemplatePart() {
    // thread_local, so a save on one thread cannot overwrite another thread's report.
    thread_local s3d::String part;
    return part;
}

// In the order they are tried. The program's own copy comes first: a folder that merely happens to be called
// "template" where the user starts the program must not stand in for it.
std::vector<fs::path> templateFolders() {
    std::error_code ec;
    // Read once. When the link cannot be read the path is empty, and only the working directory's
    // folder is tried.
    static const fs::path programFolder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    std::vector<fs::path> folders;
    if (!programFolder.empty()) {
        folders.push_back(programFolder / "template");
        // Joined to the program folder and then lexically normalized.
        folders.push_back((programFolder / TESSALINE_INSTALLED_TEMPLATE).lexically_normal());
    }
    folders.push_back("template");
    return folders;
}

void reportUnreadPart(const std::string& folder, const std::string& path) {
    std::error_code ec;
    const std::string full = fs::absolute(path, ec).string();
    std::fprintf(stderr, "tessaline: no package written: the template part %s cannot be read\n", full.c_str());
    // The folder list is printed only when the chosen folder is not a directory, which happens
    // when no candidate existed and the fallback was returned.
    if (!fs::is_directory(folder, ec)) {
        std::string tried;
        for (const fs::path& f : templateFolders()) tried += (tried.empty() ? "" : ", ") + fs::absolute(f, ec).string();
        std::fprintf(stderr, "tessaline: no template folder in %s\n", tried.c_str());
    }
    unreadTemplatePart() = s3d::fromUtf8(full);
}

}  // namespace

const std::array<std::string_view, packagePartCount> packagePartNames = {
    "[Content_Types].xml",
    "_rels/.rels",
    "docProps/app.xml",
    "docProps/core.xml",
    "docProps/thumbnail.jpeg",
    "ppt/_rels/presentation.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout2.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout3.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout4.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout5.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout6.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout7.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout8.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout9.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout10.xml.rels",
    "ppt/slideLayouts/_rels/slideLayout11.xml.rels",
    "ppt/slideLayouts/slideLayout1.xml",
    "ppt/slideLayouts/slideLayout2.xml",
    "ppt/slideLayouts/slideLayout3.xml",
    "ppt/slideLayouts/slideLayout4.xml",
    "ppt/slideLayouts/slideLayout5.xml",
    "ppt/slideLayouts/slideLayout6.xml",
    "ppt/slideLayouts/slideLayout7.xml",
    "ppt/slideLayouts/slideLayout8.xml",
    "ppt/slideLayouts/slideLayout9.xml",
    "ppt/slideLayouts/slideLayout10.xml",
    "ppt/slideLayouts/slideLayout11.xml",
    "ppt/slideMasters/_rels/slideMaster1.xml.rels",
    "ppt/slideMasters/slideMaster1.xml",
    "ppt/theme/theme1.xml",
    "ppt/presentation.xml",
    "ppt/presProps.xml",
    "ppt/tableStyles.xml",
    "ppt/viewProps.xml",
    "ppt/slides/_rels/slide1.xml.rels",
    "ppt/slides/slide1.xml",
};

s3d::String templatePath(std::string_view partName) { return s3d::fromUtf8(fmt::format("template/{}", partName)); }

std::string templateFolder() {
    std::error_code ec;
    for (const fs::path& folder : templateFolders()) {
        // The first candidate that is a directory wins; a check that errors counts as absent.
        if (fs::is_directory(folder, ec)) return folder.string() + "/";
    }
    return "template/";
}

bool savePptx(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
              const s3d::String& outputPath, std::int32_t thicknessQuarterPoints) {
    // Cleared first so a report from an earlier call does not outlive this one.
    unreadTemplatePart().clear();
    const std::string folder = templateFolder();
    s3d::ZIPWriter writer{outputPath};
    // An output that cannot be created fails without reporting a template part.
    if (!writer.isOpen()) return false;

    // The writer's release removes what it wrote when any step fails.
    for (std::size_t i = 0; i + 1 < packagePartCount; ++i) {
        const std::string path = folder + std::string(packagePartNames[i]);
        s3d::BinaryReader reader{s3d::fromUtf8(path)};
        const s3d::ByteArray bytes = reader.readAllBytes();
        // Openness is checked, not size, so a readable empty part becomes an empty member.
        if (!reader.isOpen()) {
            reportUnreadPart(folder, path);
            return false;
        }
        if (!writer.addZipEntry(packagePartNames[i], bytes.data(), bytes.size(), deflateLevel)) return false;
    }
    // The slide is made and deflated piece by piece on every core, straight into its member; a slide of a few
    // hundred shapes is not worth a thread.
    const SlideText slide(dotShapes, lineShapes, thicknessQuarterPoints * emuPerQuarterPoint);
    // More than two pieces' worth of shapes uses every usable core; anything smaller is deflated
    // on the calling thread.
    const bool large = dotShapes.size() + lineShapes.size() > 2 * SlideText::shapesPerPiece;
    const unsigned threads = large ? s3d::usableCores() : 1u;
    if (!writer.addZipEntry(packagePartNames.back(), slide.pieceCount(),
                            [&slide](std::size_t i) { return slide.piece(i); }, slide.sizeBound(), deflateLevel,
                            threads))
        return false;
    return writer.closeZipWriter();
}

s3d::String takeUnreadTemplatePart() { return std::exchange(unreadTemplatePart(), {}); }
