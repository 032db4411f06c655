#include "package/package_writer.hpp"

#include <fmt/format.h>

#include "kit/binary_reader.hpp"
#include "kit/zip_writer.hpp"

namespace {

constexpr int deflateLevel = 7;
constexpr std::int32_t emuPerQuarterPoint = 3175;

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

bool savePptx(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
              const s3d::String& outputPath, std::int32_t thicknessQuarterPoints) {
    s3d::ZIPWriter writer{outputPath};

    // Every part is still added when one is missing, so the archive keeps its layout; the result says the
    // package is not whole.
    bool everyPartRead = true;
    for (std::size_t i = 0; i + 1 < packagePartCount; ++i) {
        s3d::BinaryReader reader{templatePath(packagePartNames[i])};
        const s3d::ByteArray bytes = reader.readAllBytes();
        everyPartRead = reader.isOpen() && everyPartRead;
        writer.addZipEntry(packagePartNames[i], bytes.data(), bytes.size(), deflateLevel);
    }

    bool slideAdded;
    {
        const std::string slide =
            makeSlideXml(dotShapes, lineShapes, thicknessQuarterPoints * emuPerQuarterPoint);
        slideAdded = writer.addZipEntry(packagePartNames.back(), slide.data(), slide.size(), deflateLevel);
    }
    const bool closed = writer.closeZipWriter();
    return everyPartRead && slideAdded && closed;
}
