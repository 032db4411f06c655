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

// Every limit the picture loader keeps to, in one place. A file past any of them is refused, as a damaged one is.
// The defaults keep any file, whatever its bytes, within about 64 MiB above what a 1 x 1 picture takes and about
// 2 s of one core (bench/image_bench shows the largest cases); they are what the dot export uses.
struct PictureLimits {
    // The picture as its header declares it: past these it is a broken or hostile file, not a picture.
    std::uint64_t pixels = std::uint64_t(1) << 28;
    std::uint64_t width = std::uint64_t(1) << 20;  // so that a row buffer stays within a few MiB
    // What a decoder that must hold its whole input may read into memory: a WebP file, a JPEG 2000 tile's data.
    std::uint64_t heldInput = std::uint64_t(48) << 20;
    // What a library may allocate for one picture in all: progressive JPEG's coefficients, a WebP's canvas or alpha
    // plane, the code-blocks and precincts of a JPEG 2000 tile, libtiff's directory and buffers.
    std::uint64_t libraryMemory = std::uint64_t(48) << 20;
    // libtiff's largest single allocation, a strip's row or a tile here, and a strip's or tile's compressed bytes.
    std::uint64_t singleAllocation = std::uint64_t(24) << 20;
    // Bytes inflated and unfiltered on the way to the window's last row (PNG rows, TIFF strips read from their
    // first row on), at about 400 MiB a second.
    std::uint64_t decodedBytes = std::uint64_t(576) << 20;
    // JPEG 2000 tiles and components: the library keeps a few KiB for every tile and component from the header on.
    std::uint64_t jpeg2000Tiles = 32768;  // tiles x (4 + components)
    std::uint32_t jpeg2000Components = 16;
    // More JPEG scans than any encoder writes: thousands of tiny scans are a way to spend minutes.
    std::uint32_t jpegScans = 128;
    // LZW table clears in a GIF's first frame: one that clears only when the table is full needs fewer than 70,000
    // for 2^28 pixels, while giflib's cost for each clear is that of 4096 codes.
    std::uint32_t gifClears = 1u << 17;
};

// PNG, JPEG, BMP, GIF, WebP, TIFF, JPEG 2000 and DDS recognised by their leading bytes, the Netpbm family (.ppm,
// .pgm, .pbm, .pnm) and TGA by the extension. Only the window and the top-left pixel are decoded: work and memory
// follow the window and the picture's width, never its height, within `limits`. Empty when the file cannot be
// opened, is not a regular file or a picture in a variant these decoders read, passes a limit, or is cut or damaged
// before the last row the window needs.
Image loadImage(const String& path, ImageWindow window, const PictureLimits& limits = {});

}  // namespace s3d
