/*
 * Turns a picture into one square shape per kept pixel and writes those squares as a package. The
 * picture is loaded through a centred window of slide::dotWindow cells. Each pixel becomes a
 * square of one cell size, placed after the slide margin by its column and row.
 */
#include "app/dot_export.hpp"

#include "kit/picture/image.hpp"
#include "kit/shell/graphics.hpp"  // printLine only: the overlay line of a failed conversion
#include "package/package_writer.hpp"
#include "package/slide_geometry.hpp"

namespace {

// Modes outside 1 to 3, 0 included, give no key, so no pixel is dropped for its colour.
s3d::Optional<s3d::Color32> keyColor(const s3d::Image& image, std::int32_t keyMode) {
    switch (keyMode) {
        case 1: return image.topLeft;
        case 2: return s3d::Color32{255, 255, 255, 255};
        case 3: return s3d::Color32{0, 0, 0, 255};
        default: return {};
    }
}

}  // namespace

bool makeDots(const s3d::String& picturePath, const s3d::String& outputPath, std::int32_t keyMode,
              std::int32_t alphaMin) {
    try {
        const s3d::Image image = s3d::loadImage(picturePath, {slide::dotWindow, slide::dotWindow});
        if (image.isEmpty()) return false;

        // The loader's window is the centred min(width, 64) x min(height, 64) cells.
        const std::int32_t cw = image.columns, ch = image.rows;
        // The cell size comes from the row count alone, so the squares stay square whatever the
        // width.
        const std::int32_t cell = slide::dotCellEmu(ch);
        const auto key = keyColor(image, keyMode);

        s3d::Array<DotShape> dots;
        dots.reserve(std::size_t(cw) * std::size_t(ch));
        for (std::int32_t y = 0; y < ch; ++y) {
            for (std::int32_t x = 0; x < cw; ++x) {
                // Pixels are stored row by row: in a 3-column window, pixel (2, 1) is at index 1 *
                // 3 + 2 = 5.
                const s3d::Color32 p = image.pixels[std::size_t(y) * std::size_t(cw) + std::size_t(x)];
                // With no key only the alpha floor drops pixels, and an alphaMin of 0 keeps them
                // all.
                if (p.a < alphaMin || (key && p == *key)) continue;
                dots.push_back({slide::dotMarginEmu + x * cell, slide::dotMarginEmu + y * cell, cell, cell, p});
            }
        }
        // The dots go in as the only shapes, with no line shapes.
        return savePptx(dots, {}, outputPath, 1);
    } catch (...) {
        s3d::printLine(u"makeDots exception");
        return false;
    }
}
