#pragma once

// Picture files of every format the loader reads, made in memory from known pixels: for the loader's tests, the
// truncation sweep, the memory check and the fuzzer's seeds.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/core/color.hpp"

namespace tessaline::pictures {

using Bytes = std::vector<std::uint8_t>;
using s3d::Color32;

struct Picture {
    int width = 0, height = 0;
    std::vector<Color32> pixels;
    const Color32& at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Every pixel different from its neighbours; `alpha` varies the alpha channel as well.
Picture distinct(int width, int height, bool alpha);
// The same picture with every alpha 255.
Picture opaque(Picture p);
// Colours that survive 5 bits a channel, for 15- and 16-bit formats.
Picture fiveBit(Picture p);
// Colours from a palette of `colours` grey-free entries, for the indexed formats.
Picture paletted(int width, int height, int colours);
// Every pixel grey (r = g = b), alpha 255.
Picture grey(int width, int height);

struct Palette {
    std::vector<Color32> colours;
    std::vector<std::uint8_t> indices;  // one a pixel
};
// The picture's colours as a palette (at most 256 of them).
Palette indexed(const Picture& p);

Bytes png(const Picture& p, bool alpha, bool interlaced = false);

enum class BmpKind { rgb, rle, bitfields };
// bits 1, 4, 8 (indexed), 16, 24 or 32; rle with 4 or 8 bits; bitfields with 16 (5-6-5) or 32 (with an alpha mask
// in a 124-byte header).
Bytes bmp(const Picture& p, int bits, BmpKind kind = BmpKind::rgb, bool topDown = false);

// type 1 (colour-mapped), 2 (true colour) or 3 (grey), plus 8 for RLE; bits 8, 15, 16, 24 or 32.
Bytes tga(const Picture& p, int type, int bits, bool fromTop = true, bool fromRight = false);

// kind 1 to 6; plain kinds written as text, with comments in the header.
Bytes pnm(const Picture& p, int kind, int maxval = 255);

Bytes gif(const Picture& p, bool interlaced = false);

struct TiffOptions {
    int samplesPerPixel = 3;  // 1 grey or palette, 3 RGB, 4 RGBA
    int bits = 8;
    int photometric = 2;      // as TIFFTAG_PHOTOMETRIC
    int extraSample = 2;      // for 4 samples: 1 associated (stored premultiplied), 2 unassociated
    int compression = 1;      // as TIFFTAG_COMPRESSION
    int rowsPerStrip = 2;
    int tile = 0;             // tile side, 0 for strips
    bool separatePlanes = false;
    int orientation = 1;
};
Bytes tiffFile(const Picture& p, const TiffOptions& options = {});

Bytes webp(const Picture& p);
enum class JpegKind { baseline, progressive, grey, cmyk };
// The cmyk kind writes the picture's red, green and blue as inverted cyan, magenta and yellow, as Adobe's files do,
// with a key made up from blue.
Bytes jpeg(const Picture& p, JpegKind kind = JpegKind::baseline, int quality = 90);
Bytes jpeg2000(const Picture& p, bool jp2);
// Uncompressed DDS: 32-bit ARGB with alpha, else 24-bit RGB.
Bytes dds(const Picture& p, bool alpha);
// A DDS header for the given pixel format; the data is for the caller to append.
Bytes ddsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFlags, const std::string& fourcc,
                std::uint32_t bits, const std::uint32_t (&masks)[4]);

struct NamedFile {
    std::string name;  // with the extension the format is known by
    Bytes bytes;
};
// One small picture of each format and of the main variants.
std::vector<NamedFile> seeds();

// Files whose few bytes ask a decoder for far more work or memory than they hold, one of each class the loader's
// budget must stand against. `zeros` bytes of zeros follow `bytes`: save() writes them as a hole, so that a file of
// a GiB costs no disk. Level 0 is small enough for the fuzzer's seeds, 2 the largest the classes reach.
struct HostileFile {
    std::string name;
    Bytes bytes;
    std::uint64_t zeros = 0;
};
std::vector<HostileFile> hostile(int level);
void save(const std::string& path, const HostileFile& file);

// A zlib stream of n zero bytes, at about 1 / 160 of their size.
Bytes zlibZeros(std::uint64_t n);

void le32(Bytes& b, std::uint32_t v);
void text(Bytes& b, const std::string& s);

}  // namespace tessaline::pictures
