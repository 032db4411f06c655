#pragma once

#include <cstdint>

#include "kit/core/color.hpp"
#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

// The part of a picture that a caller needs: the centred window of at most width x height pixels.
struct ImageWindow {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A picture as far as it was asked for: its whole size, the pixels of the window and the top-left pixel.
// 8-bit RGBA, rows from the top, each row from the left; alpha 255 where the format has none.
struct Image {
    std::int32_t width = 0;  // the whole picture
    std::int32_t height = 0;
    // The window: `columns` = min(width, asked width) from column left = (width - columns) / 2, rows likewise.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    Array<Color32> pixels;  // columns x rows
    Color32 topLeft;        // the picture's own pixel (0, 0), inside the window or not

    bool isEmpty() const { return pixels.empty(); }
    // A pixel of the window, in the picture's coordinates.
    const Color32& at(std::int32_t x, std::int32_t y) const {
        return pixels[std::size_t(y - top) * std::size_t(columns) + std::size_t(x - left)];
    }
};

// PNG, JPEG, BMP, GIF, WebP, TIFF, JPEG 2000 and DDS recognised by their leading bytes, PPM and TGA by the
// extension. Only the window and the top-left pixel are decoded: work and memory follow the window and the
// picture's width, never its height. Empty when the file cannot be opened, is not a regular file or a picture
// in a variant these decoders read, claims too many pixels or a row wider than 2^20, or is cut or damaged
// before the last row the window needs.
Image loadImage(const String& path, ImageWindow window);

}  // namespace s3d
