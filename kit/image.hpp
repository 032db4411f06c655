#pragma once

#include <cstdint>

#include "kit/color.hpp"
#include "kit/string.hpp"
#include "kit/types.hpp"

namespace s3d {

// 8-bit RGBA, rows from the top, each row from the left; alpha 255 where the format has none.
struct Image {
    std::int32_t width = 0;
    std::int32_t height = 0;
    Array<Color32> pixels;

    bool isEmpty() const { return pixels.empty(); }
    const Color32& at(std::int32_t x, std::int32_t y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// PNG, JPEG, BMP, GIF, WebP, TIFF, JPEG 2000 and DDS recognised by their leading bytes, PPM and TGA by the
// extension. Empty when the file cannot be opened, is not a recognised picture or claims too many pixels.
Image loadImage(const String& path);

}  // namespace s3d
