/*
 * Builds picture files in memory for tests of a picture loader, some byte by byte and some through
 * zlib, libtiff, libwebp, libjpeg and OpenJPEG. Pictures come from generators (distinct, paletted,
 * grey) and adjusters that take and return a copy (opaque, fiveBit); indexed turns one into the
 * palette that the BMP, TGA, GIF and palette TIFF writers share. Each writer returns a whole file;
 * seeds gathers a set of small valid files, and hostile builds files whose headers claim large
 * pictures backed by little data, larger as level rises. save writes a hostile file and may extend
 * it with zero bytes.
 */
#include "tests/support/picture_files.hpp"

#include <jpeglib.h>
#include <openjpeg.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tessaline::pictures {

namespace {

// Only the low 16 bits are written, least significant byte first: 0x1234 gives 34 12.
void le16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
// Most significant byte first, the order that PNG and JPEG 2000 lengths and sizes use.
void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}

}  // namespace

// Two little-endian halves, so 0x11223344 is written as 44 33 22 11.
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
void text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

namespace {

// Widens a 5-bit value to 8 bits by repeating its top bits in the low three: 31 gives 255, 16
// gives 132.
std::uint8_t expand5(std::uint32_t v) { return std::uint8_t(v << 3 | v >> 2); }

Picture blank(int w, int h) { return {w, h, std::vector<Color32>(std::size_t(w) * std::size_t(h))}; }

// Empty pictures count as having no alpha.
bool hasAlpha(const Picture& p) {
    return std::any_of(p.pixels.begin(), p.pixels.end(), [](const Color32& c) { return c.a != 255; });
}

}  // namespace

// Every channel is derived from the position and wraps at 256; alpha stays in 1..255, so it is
// never 0. Example: pixel (2, 1) with alpha is r 2, g 3, b 27, a 14.
Picture distinct(int width, int height, bool alpha) {
    Picture p = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.pixels[std::size_t(y * width + x)] = {std::uint8_t(x), std::uint8_t(y * 3), std::uint8_t(x * 7 + y * 13),
                                                    std::uint8_t(alpha ? 1 + (x * 5 + y * 3) % 255 : 255)};
    return p;
}

Picture opaque(Picture p) {
    for (auto& c : p.pixels) c.a = 255;
    return p;
}

// Keeps only the values a 5-5-5 pixel can hold and forces alpha to 255: a channel of 200 becomes
// 25, then 206.
Picture fiveBit(Picture p) {
    for (auto& c : p.pixels) c = {expand5(c.r >> 3), expand5(c.g >> 3), expand5(c.b >> 3), 255};
    return p;
}

// The colour index cycles with (x + 3y) % colours, so colours must be at least 1, and at most that
// many colours appear; pixel (1, 1) with 6 colours gets index 4.
Picture paletted(int width, int height, int colours) {
    Picture p = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = (x + 3 * y) % colours;
            p.pixels[std::size_t(y * width + x)] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 255};
        }
    return p;
}

// The level wraps at 256: pixel (3, 2) is 3·16 + 2·40 = 128.
Picture grey(int width, int height) {
    Picture p = blank(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto v = std::uint8_t(x * 16 + y * 40);
            p.pixels[std::size_t(y * width + x)] = {v, v, v, 255};
        }
    return p;
}

// Colours take palette slots in the order they are first met, and indices holds one slot a pixel
// in pixel order. The key packs all four channels, so colours that differ only in alpha get
// separate slots.
Palette indexed(const Picture& p) {
    Palette out;
    std::map<std::uint32_t, std::uint8_t> seen;
    for (const Color32& c : p.pixels) {
        const std::uint32_t key = std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 | std::uint32_t(c.a) << 24;
        auto it = seen.find(key);
        if (it == seen.end()) {
            // Checked before a colour is added, so at most 256 slots exist and every index fits a
            // byte; the 257th distinct colour throws.
            if (out.colours.size() == 256) throw std::runtime_error("more than 256 colours");
            it = seen.emplace(key, std::uint8_t(out.colours.size())).first;
            out.colours.push_back(c);
        }
        out.indices.push_back(it->second);
    }
    return out;
}

// ---- PNG ----

Bytes png(const Picture& p, bool alpha, bool interlaced) {
    // raw holds the scanlines before compression: each row starts with filter byte 0 (none), then
    // 3 or 4 bytes a pixel.
    Bytes raw;
    const auto pass = [&](int x0, int dx, int y0, int dy) {
        // An Adam7 pass with no pixels contributes no rows, not even filter bytes, as PNG
        // requires.
        if (x0 >= p.width || y0 >= p.height) return;
        for (int y = y0; y < p.height; y += dy) {
            raw.push_back(0);
            for (int x = x0; x < p.width; x += dx) {
                const Color32 c = p.at(x, y);
                raw.insert(raw.end(), {c.r, c.g, c.b});
                if (alpha) raw.push_back(c.a);
            }
        }
    };
    if (interlaced) {
        // Adam7 start column, column step, start row and row step for each of the seven passes. In
        // a 9 x 7 picture, pass two (start 4, step 8) holds column 4 of row 0 only.
        const int xs[7] = {0, 4, 0, 2, 0, 1, 0}, dxs[7] = {8, 8, 4, 4, 2, 2, 1};
        const int ys[7] = {0, 0, 4, 0, 2, 0, 1}, dys[7] = {8, 8, 8, 4, 4, 2, 2};
        for (int i = 0; i < 7; ++i) pass(xs[i], dxs[i], ys[i], dys[i]);
    } else {
        pass(0, 1, 0, 1);
    }
    // compressBound gives the largest size compress may need; compress sets packedSize to the
    // bytes it used, and the vector is trimmed to that.
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);

    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // The length field counts only the data, while the CRC covers the type and the data, which is
    // why start is taken after the length is written.
    const auto chunk = [&](const std::string& type, const Bytes& data) {
        be32(b, std::uint32_t(data.size()));
        const std::size_t start = b.size();
        text(b, type);
        b.insert(b.end(), data.begin(), data.end());
        be32(b, std::uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    Bytes ihdr;
    be32(ihdr, std::uint32_t(p.width));
    be32(ihdr, std::uint32_t(p.height));
    // Bit depth 8, colour type 6 (RGBA) or 2 (RGB), compression and filter method 0, then the
    // interlace method.
    ihdr.insert(ihdr.end(), {8, std::uint8_t(alpha ? 6 : 2), 0, 0, std::uint8_t(interlaced)});
    chunk("IHDR", ihdr);
    chunk("gAMA", {0, 0, 0xB1, 0x8F});
    chunk("IDAT", packed);
    chunk("IEND", {});
    return b;
}

// ---- BMP ----

namespace {

// RLE rows, bottom row first: runs of equal indices, literal stretches where nothing repeats.
Bytes bmpRle(const Palette& pal, int w, int h, int bits) {
    Bytes b;
    const bool four = bits == 4;
    // Rows go bottom row first, matching the positive height that bmp writes for RLE.
    for (int y = h - 1; y >= 0; --y) {
        const std::uint8_t* row = pal.indices.data() + std::size_t(y) * std::size_t(w);
        int x = 0;
        while (x < w) {
            int run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
            int literal = 0;
            // literal grows until the next pixel equals its right neighbour, so a stretch stops
            // just before a run begins; it is capped at 254. Row 1 2 3 4 4 gives a literal of 3,
            // then a run of two 4s.
            while (x + literal < w && literal < 254 && (x + literal + 1 >= w || row[x + literal + 1] != row[x + literal]))
                ++literal;
            // After a zero byte, the counts 0, 1 and 2 are escapes (end of line, end of bitmap,
            // delta), so stretches shorter than 3 go out as runs of 1.
            if (run == 1 && literal >= 3) {
                b.insert(b.end(), {0, std::uint8_t(literal)});
                Bytes data;
                for (int i = 0; i < literal; ++i) {
                    if (!four)
                        data.push_back(row[x + i]);
                    else if (i % 2 == 0)
                        data.push_back(std::uint8_t(row[x + i] << 4));
                    else
                        data.back() |= row[x + i];
                }
                // Absolute data is padded to an even byte count: 3 pixels at 8 bits take 3 bytes
                // plus one, while 3 pixels at 4 bits take 2 bytes and no padding.
                if (data.size() % 2) data.push_back(0);
                b.insert(b.end(), data.begin(), data.end());
                x += literal;
            } else {
                // At 4 bits an encoded run alternates the two nibbles of its byte, so the index is
                // put in both to repeat one colour.
                b.insert(b.end(), {std::uint8_t(run), std::uint8_t(four ? row[x] << 4 | row[x] : row[x])});
                x += run;
            }
        }
        b.insert(b.end(), {0, 0});
    }
    b.insert(b.end(), {0, 1});
    return b;
}

}  // namespace

Bytes bmp(const Picture& p, int bits, BmpKind kind, bool topDown) {
    const bool indexedBits = bits <= 8;
    const Palette pal = indexedBits ? indexed(p) : Palette{};
    // The palette must fit the depth: 20 colours throw at 4 bits but fit at 8.
    if (indexedBits && pal.colours.size() > (1u << bits)) throw std::runtime_error("too many colours for the depth");
    // Only 32-bit bit-fields use the 124-byte header, which holds the masks itself; 16-bit
    // bit-fields keep the 40-byte header with three masks after it.
    const std::uint32_t headerSize = kind == BmpKind::bitfields && bits == 32 ? 124 : 40;
    // 1 is 8-bit RLE, 2 is 4-bit RLE, 3 is bit-fields and 0 is uncompressed.
    const std::uint32_t compression = kind == BmpKind::rle ? (bits == 8 ? 1 : 2) : kind == BmpKind::bitfields ? 3 : 0;
    Bytes data;
    if (kind == BmpKind::rle) {
        data = bmpRle(pal, p.width, p.height, bits);
    } else {
        // Rows are padded to a multiple of 4 bytes: width 5 at 24 bits is 120 bits, so 16 bytes.
        const std::size_t stride = (std::size_t(p.width) * std::size_t(bits) + 31) / 32 * 4;
        for (int row = 0; row < p.height; ++row) {
            const int y = topDown ? row : p.height - 1 - row;
            Bytes line(stride, 0);
            for (int x = 0; x < p.width; ++x) {
                const Color32 c = p.at(x, y);
                if (indexedBits) {
                    const std::size_t bit = std::size_t(x) * std::size_t(bits);
                    // Indices are packed from the high bit: at 4 bits, x = 1 goes to the low
                    // nibble of byte 0 (a shift of 0).
                    line[bit / 8] |= std::uint8_t(pal.indices[std::size_t(y * p.width + x)] << (8 - bits - bit % 8));
                } else if (bits == 16) {
                    // 5-5-5, with red and blue swapped in the bit-field variant so that its masks are seen to count.
                    const std::uint32_t r = c.r >> 3, g = c.g >> 3, bl = c.b >> 3;
                    const std::uint32_t v = kind == BmpKind::bitfields ? bl << 10 | g << 5 | r : r << 10 | g << 5 | bl;
                    line[std::size_t(x) * 2] = std::uint8_t(v), line[std::size_t(x) * 2 + 1] = std::uint8_t(v >> 8);
                } else {
                    // Direct pixels are stored blue, green, red (then alpha); padding bytes at the
                    // end of a 24-bit row stay zero.
                    std::uint8_t* q = line.data() + std::size_t(x) * std::size_t(bits / 8);
                    q[0] = c.b, q[1] = c.g, q[2] = c.r;
                    if (bits == 32) q[3] = c.a;
                }
            }
            data.insert(data.end(), line.begin(), line.end());
        }
    }
    Bytes masks;
    if (kind == BmpKind::bitfields && bits == 16)
        for (std::uint32_t m : {0x001Fu, 0x03E0u, 0x7C00u}) le32(masks, m);
    // Palette entries take 4 bytes each; direct-colour depths have no palette.
    const std::uint32_t paletteBytes = std::uint32_t(pal.colours.size()) * 4;
    // Pixel data starts after the 14-byte file header, the info header, any masks and the palette:
    // 8 bits and 20 colours give 14 + 40 + 80 = 134.
    const std::uint32_t dataAt = 14 + headerSize + std::uint32_t(masks.size()) + paletteBytes;
    Bytes b;
    text(b, "BM");
    le32(b, dataAt + std::uint32_t(data.size()));
    le32(b, 0);
    le32(b, dataAt);
    le32(b, headerSize);
    le32(b, std::uint32_t(p.width));
    // A negative height marks top-down rows; the cast keeps its two's-complement bits.
    le32(b, topDown ? std::uint32_t(-p.height) : std::uint32_t(p.height));
    le16(b, 1);
    le16(b, std::uint32_t(bits));
    // Compression, image size, horizontal and vertical resolution, colours used, and 0 for
    // important colours.
    for (std::uint32_t v : {compression, std::uint32_t(data.size()), 2835u, 2835u, std::uint32_t(pal.colours.size()), 0u})
        le32(b, v);
    if (headerSize == 124) {
        // Red, green, blue and alpha masks follow the first 40 bytes of the header; resize
        // zero-fills the rest of the 124 bytes.
        for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) le32(b, m);
        b.resize(14 + 124, 0);
    }
    b.insert(b.end(), masks.begin(), masks.end());
    // Palette entries are blue, green, red and a zero byte, so palette alpha is not kept.
    for (const Color32& c : pal.colours) b.insert(b.end(), {c.b, c.g, c.r, 0});
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// ---- TGA ----

Bytes tga(const Picture& p, int type, int bits, bool fromTop, bool fromRight) {
    // The low three bits of the type pick colour-mapped (1), true colour (2) or grey (3), and bit
    // 8 adds RLE: 9 and 10 are the RLE forms of 1 and 2.
    const bool mapped = (type & 7) == 1, rle = type & 8;
    const Palette pal = mapped ? indexed(p) : Palette{};
    // Palette entries carry alpha only when some pixel is not fully opaque.
    const int entryBits = hasAlpha(p) ? 32 : 24;
    // ID length 0, colour-map type and image type, then map start, map length, entry size, x and y
    // origin, width and height.
    Bytes b = {0, std::uint8_t(mapped), std::uint8_t(type)};
    le16(b, 0);
    le16(b, mapped ? std::uint32_t(pal.colours.size()) : 0);
    b.push_back(mapped ? std::uint8_t(entryBits) : 0);
    le16(b, 0);
    le16(b, 0);
    le16(b, std::uint32_t(p.width));
    le16(b, std::uint32_t(p.height));
    // The descriptor's low four bits count alpha bits; 0x20 marks rows from the top and 0x10
    // columns from the right.
    const int alphaBits = bits == 32 || (mapped && entryBits == 32) ? 8 : 0;
    b.insert(b.end(), {std::uint8_t(bits), std::uint8_t(alphaBits | (fromTop ? 0x20 : 0) | (fromRight ? 0x10 : 0))});
    for (const Color32& c : pal.colours) {
        b.insert(b.end(), {c.b, c.g, c.r});
        if (entryBits == 32) b.push_back(c.a);
    }
    // The pixels in file order, each as its bytes.
    std::vector<Bytes> pixels;
    for (int row = 0; row < p.height; ++row)
        for (int column = 0; column < p.width; ++column) {
            // File order starts at the chosen corner: with fromTop false the first file row is the
            // picture's last row.
            const int y = fromTop ? row : p.height - 1 - row, x = fromRight ? p.width - 1 - column : column;
            const Color32 c = p.at(x, y);
            Bytes v;
            if (mapped) {
                v.push_back(pal.indices[std::size_t(y * p.width + x)]);
            } else if ((type & 7) == 3) {
                // Grey images take the red channel.
                v.push_back(c.r);
            } else if (bits == 15 || bits == 16) {
                // 5-5-5 with red in the high bits, stored little-endian; the top bit stays 0 for
                // both 15 and 16 bits.
                le16(v, std::uint32_t(c.r >> 3) << 10 | std::uint32_t(c.g >> 3) << 5 | std::uint32_t(c.b >> 3));
            } else {
                v.insert(v.end(), {c.b, c.g, c.r});
                if (bits == 32) v.push_back(c.a);
            }
            pixels.push_back(v);
        }
    if (!rle) {
        for (const Bytes& v : pixels) b.insert(b.end(), v.begin(), v.end());
        return b;
    }
    // Runs where pixels repeat, raw packets elsewhere; packets run on across rows.
    for (std::size_t i = 0; i < pixels.size();) {
        std::size_t run = 1;
        while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
        if (run > 1) {
            b.push_back(std::uint8_t(0x80 | (run - 1)));
            b.insert(b.end(), pixels[i].begin(), pixels[i].end());
        } else {
            std::size_t n = 1;
            while (i + n < pixels.size() && n < 128 && !(i + n + 1 < pixels.size() && pixels[i + n + 1] == pixels[i + n])) ++n;
            b.push_back(std::uint8_t(n - 1));
            for (std::size_t k = 0; k < n; ++k) b.insert(b.end(), pixels[i + k].begin(), pixels[i + k].end());
            run = n;
        }
        i += run;
    }
    return b;
}

// ---- PNM ----

Bytes pnm(const Picture& p, int kind, int maxval) {
    // Kinds 1 to 3 are plain (decimal text) and 4 to 6 are raw; 1 and 4 are bitmaps, 2 and 5 grey,
    // 3 and 6 colour.
    const bool bitmap = kind == 1 || kind == 4, plain = kind <= 3, colour = kind == 3 || kind == 6;
    Bytes b;
    // Comments sit between header fields, one on the same line right after the width.
    text(b, "P" + std::to_string(kind) + "\n# made by hand\n" + std::to_string(p.width) + " #width\n" +
                std::to_string(p.height) + "\n");
    if (!bitmap) text(b, "# the largest sample\n" + std::to_string(maxval) + "\n");
    // Scales 0..255 to 0..maxval, rounding: 200 becomes 51400 at maxval 65535 and 12 at maxval 15.
    const auto sample = [&](std::uint8_t c) { return (std::uint32_t(c) * std::uint32_t(maxval) + 127) / 255; };
    for (int y = 0; y < p.height; ++y) {
        Bytes bits((std::size_t(p.width) + 7) / 8, 0);
        for (int x = 0; x < p.width; ++x) {
            const Color32 c = p.at(x, y);
            if (bitmap) {
                // In a bitmap, 1 means black, picked when red is below 128.
                const int black = c.r < 128;
                if (plain)
                    text(b, black ? "1" : "0");  // plain bitmaps may run their digits together
                else
                    bits[std::size_t(x) / 8] |= std::uint8_t(black << (7 - x % 8));
                continue;
            }
            for (std::uint8_t channel : colour ? std::vector<std::uint8_t>{c.r, c.g, c.b} : std::vector<std::uint8_t>{c.r}) {
                const std::uint32_t s = sample(channel);
                if (plain) {
                    text(b, std::to_string(s) + " ");
                } else if (maxval > 255) {
                    // Samples above 255 take two bytes, most significant first.
                    b.insert(b.end(), {std::uint8_t(s >> 8), std::uint8_t(s)});
                } else {
                    b.push_back(std::uint8_t(s));
                }
            }
        }
        if (bitmap && !plain) b.insert(b.end(), bits.begin(), bits.end());
        // Only plain formats end rows with a newline; raw samples follow one another with no
        // separator.
        if (plain) text(b, "\n");
    }
    return b;
}

// ---- GIF ----

namespace {

// GIF's LZW: codes from codeSize + 1 bits up to 12, least significant bit first, the table cleared when full.
Bytes lzw(const std::vector<std::uint8_t>& indices, int codeSize) {
    // With codeSize 2: clear is 4, end is 5, the first free code is 6 and codes start at 3 bits.
    const int clear = 1 << codeSize, end = clear + 1;
    Bytes out;
    std::uint32_t bits = 0;
    int held = 0, width = codeSize + 1, next = clear + 2;
    // Appends a code at the current width, least significant bit first; whole bytes go out, and
    // the rest stays in bits.
    const auto emit = [&](int code) {
        bits |= std::uint32_t(code) << held;
        held += width;
        for (; held >= 8; held -= 8, bits >>= 8) out.push_back(std::uint8_t(bits));
    };
    // Maps a string, as prefix code << 8 | next index, to its code; single indices are their own
    // codes and are never stored.
    std::map<std::uint32_t, int> table;
    emit(clear);
    // With no indices, prefix 0 is still emitted below.
    int prefix = indices.empty() ? 0 : indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint32_t key = std::uint32_t(prefix) << 8 | indices[i];
        if (const auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        emit(prefix);
        if (next < 4096) {
            table[key] = next++;
            // The width grows once the code just added is 2^width: at width 3, adding code 8 makes
            // next 9 and the width 4.
            if (next > (1 << width) && width < 12) ++width;
        } else {
            emit(clear);
            table.clear();
            next = clear + 2;
            width = codeSize + 1;
        }
        prefix = indices[i];
    }
    emit(prefix);
    emit(end);
    // A final partial byte is padded with zero high bits.
    if (held > 0) out.push_back(std::uint8_t(bits));
    return out;
}

}  // namespace

Bytes gif(const Picture& p, bool interlaced) {
    const Palette pal = indexed(p);
    int bits = 1;
    while ((1u << bits) < pal.colours.size()) ++bits;
    // GIF's minimum code size is at least 2, even for two-colour palettes.
    const int codeSize = std::max(bits, 2);
    int transparent = -1;
    // The loop keeps the last fully transparent slot; since indexed keys include the colour,
    // several slots can have alpha 0.
    for (std::size_t i = 0; i < pal.colours.size(); ++i)
        if (pal.colours[i].a == 0) transparent = int(i);
    Bytes b;
    text(b, "GIF89a");
    le16(b, std::uint32_t(p.width));
    le16(b, std::uint32_t(p.height));
    // 0xF0 sets the global colour table flag and 8-bit colour resolution, and the low three bits
    // size the table at 2^bits; background index and aspect are 0.
    b.insert(b.end(), {std::uint8_t(0xF0 | (bits - 1)), 0, 0});
    // The table is padded to 2^bits entries with default colours.
    for (std::size_t i = 0; i < (1u << bits); ++i) {
        const Color32 c = i < pal.colours.size() ? pal.colours[i] : Color32{};
        b.insert(b.end(), {c.r, c.g, c.b});
    }
    // A graphic control extension whose flag 1 marks the transparent index, with no delay.
    if (transparent >= 0) b.insert(b.end(), {0x21, 0xF9, 4, 0x01, 0, 0, std::uint8_t(transparent), 0});
    b.push_back(0x2C);
    le16(b, 0);
    le16(b, 0);
    le16(b, std::uint32_t(p.width));
    le16(b, std::uint32_t(p.height));
    // 0x40 marks interlaced rows; no local colour table is given.
    b.push_back(interlaced ? 0x40 : 0);
    b.push_back(std::uint8_t(codeSize));
    std::vector<int> rows;
    if (interlaced) {
        // GIF's interlace passes: 9 rows are stored in the order 0, 8, 4, 2, 6, 1, 3, 5, 7.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < p.height; y += step) rows.push_back(y);
    } else {
        for (int y = 0; y < p.height; ++y) rows.push_back(y);
    }
    std::vector<std::uint8_t> indices;
    for (int y : rows)
        indices.insert(indices.end(), pal.indices.begin() + long(y) * p.width, pal.indices.begin() + long(y + 1) * p.width);
    const Bytes packed = lzw(indices, codeSize);
    // Data goes in sub-blocks of at most 255 bytes, each after its length byte.
    for (std::size_t at = 0; at < packed.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
        b.push_back(std::uint8_t(n));
        b.insert(b.end(), packed.begin() + long(at), packed.begin() + long(at + n));
    }
    // A zero-length sub-block ends the image data, and 0x3B ends the file.
    b.insert(b.end(), {0, 0x3B});
    return b;
}

// ---- TIFF, written by libtiff into memory ----

namespace {

// A growing byte buffer with a position, used as the file by both the libtiff and the OpenJPEG
// callbacks.
struct Memory {
    Bytes bytes;
    std::uint64_t at = 0;
};

tmsize_t memRead(thandle_t h, void* into, tmsize_t n) {
    auto& m = *static_cast<Memory*>(h);
    // Copies only what lies past the position, so a position at or beyond the end reads nothing.
    const std::size_t k = std::size_t(std::min<std::uint64_t>(std::uint64_t(n), m.bytes.size() > m.at ? m.bytes.size() - m.at : 0));
    std::memcpy(into, m.bytes.data() + m.at, k);
    m.at += k;
    return tmsize_t(k);
}
tmsize_t memWrite(thandle_t h, void* from, tmsize_t n) {
    auto& m = *static_cast<Memory*>(h);
    // Writing past the end grows the buffer, zero-filling any gap left by a seek.
    if (m.bytes.size() < m.at + std::uint64_t(n)) m.bytes.resize(std::size_t(m.at) + std::size_t(n));
    std::memcpy(m.bytes.data() + m.at, from, std::size_t(n));
    m.at += std::uint64_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t offset, int whence) {
    auto& m = *static_cast<Memory*>(h);
    m.at = (whence == SEEK_CUR ? m.at : whence == SEEK_END ? m.bytes.size() : 0) + offset;
    return m.at;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<Memory*>(h)->bytes.size(); }
// Returning 0 declines mapping, so libtiff reads through memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

}  // namespace

Bytes tiffFile(const Picture& p, const TiffOptions& o) {
    Memory memory;
    // Every byte libtiff writes goes through memWrite into memory.bytes.
    TIFF* tif = TIFFClientOpen("memory", "w", &memory, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
    if (!tif) throw std::runtime_error("libtiff cannot write");
    const int spp = o.samplesPerPixel;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(p.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(p.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, std::uint16_t(o.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, std::uint16_t(o.photometric));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, std::uint16_t(o.compression));
    TIFFSetField(tif, TIFFTAG_ORIENTATION, std::uint16_t(o.orientation));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, std::uint16_t(o.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    if (spp == 4) {
        // With four samples, the fourth is an extra sample whose kind (associated or unassociated
        // alpha) comes from the options.
        const std::uint16_t extra = std::uint16_t(o.extraSample);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    Palette pal;
    if (o.photometric == PHOTOMETRIC_PALETTE) {
        pal = indexed(p);
        // The colour map has 2^bits entries a channel; 8-bit values times 257 fill 16 bits (255
        // gives 65535), and unused entries stay 0.
        std::vector<std::uint16_t> r(1u << o.bits), g(r.size()), b(r.size());
        for (std::size_t i = 0; i < pal.colours.size(); ++i)
            r[i] = std::uint16_t(pal.colours[i].r * 257), g[i] = std::uint16_t(pal.colours[i].g * 257),
            b[i] = std::uint16_t(pal.colours[i].b * 257);
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (o.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(o.tile));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(o.tile));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::uint32_t(o.rowsPerStrip));
    }
    // The file's rows and columns of one sample (or all of them), after the orientation's flips.
    const bool flipH = o.orientation == ORIENTATION_TOPRIGHT || o.orientation == ORIENTATION_BOTRIGHT;
    const bool flipV = o.orientation == ORIENTATION_BOTRIGHT || o.orientation == ORIENTATION_BOTLEFT;
    const auto sampleOf = [&](int x, int y, int s) -> std::uint32_t {
        const Color32 c = p.at(flipH ? p.width - 1 - x : x, flipV ? p.height - 1 - y : y);
        // Palette files store the index itself, whatever the sample number.
        if (o.photometric == PHOTOMETRIC_PALETTE) return pal.indices[std::size_t((flipV ? p.height - 1 - y : y) * p.width + (flipH ? p.width - 1 - x : x))];
        std::uint32_t v = s == 0 ? c.r : s == 1 ? c.g : s == 2 ? c.b : c.a;
        if (o.photometric == PHOTOMETRIC_MINISWHITE) v = 255 - v;
        // Associated alpha premultiplies colour: 200 under alpha 128 becomes 100.
        if (o.extraSample == EXTRASAMPLE_ASSOCALPHA && spp == 4 && s < 3) v = (v * c.a + 127) / 255;
        // 16-bit samples are widened by 257; below 8 bits only the top bits stay, so 200 at 4 bits
        // is 12.
        if (o.bits == 16) return v * 257;
        return v >> (8 - o.bits);
    };
    // With separate planes, each pass writes one sample of every pixel, the plane number choosing
    // which; otherwise one pass writes all samples together.
    const int planes = o.separatePlanes ? spp : 1, perPixel = o.separatePlanes ? 1 : spp;
    const auto pack = [&](Bytes& out, int x, int y, int plane) {
        for (int s = 0; s < perPixel; ++s) {
            const std::uint32_t v = sampleOf(x, y, plane + s);
            if (o.bits == 16) {
                const std::uint16_t w = std::uint16_t(v);
                // 16-bit samples are copied in host byte order, the order libtiff gives a file
                // opened with plain "w".
                out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(&w), reinterpret_cast<const std::uint8_t*>(&w) + 2);
            } else {
                out.push_back(std::uint8_t(v));
            }
        }
    };
    // Rows of samples as libtiff wants them: sub-byte samples packed from the high bit.
    const auto line = [&](int y, int x0, int count, int plane) {
        Bytes raw;
        if (o.bits >= 8) {
            for (int x = x0; x < x0 + count; ++x) pack(raw, x, y, plane);
            return raw;
        }
        // Sub-byte rows are packed from the high bit and padded to a whole byte.
        raw.assign((std::size_t(count) * std::size_t(perPixel) * std::size_t(o.bits) + 7) / 8, 0);
        for (int x = 0; x < count; ++x) {
            const std::size_t bit = std::size_t(x) * std::size_t(o.bits);
            raw[bit / 8] |= std::uint8_t(sampleOf(x0 + x, y, plane) << (8 - o.bits - bit % 8));
        }
        return raw;
    };
    for (int plane = 0; plane < planes; ++plane) {
        if (o.tile) {
            for (int ty = 0; ty < p.height; ty += o.tile)
                for (int tx = 0; tx < p.width; tx += o.tile) {
                    Bytes tile;
                    for (int y = ty; y < ty + o.tile; ++y) {
                        // Rows below the picture are empty and short rows at the right edge are
                        // zero-filled, both to TIFFTileRowSize, so every tile is written at full
                        // size.
                        Bytes row = y < p.height ? line(y, tx, std::min(o.tile, p.width - tx), plane) : Bytes{};
                        row.resize(std::size_t(TIFFTileRowSize(tif)), 0);
                        tile.insert(tile.end(), row.begin(), row.end());
                    }
                    // A tile is addressed by the pixel coordinates of its top-left corner, depth
                    // 0, and its sample plane.
                    TIFFWriteTile(tif, tile.data(), std::uint32_t(tx), std::uint32_t(ty), 0, std::uint16_t(plane));
                }
        } else {
            for (int y = 0; y < p.height; ++y) {
                Bytes row = line(y, 0, p.width, plane);
                // libtiff gathers scanlines into strips of rowsPerStrip rows.
                TIFFWriteScanline(tif, row.data(), std::uint32_t(y), std::uint16_t(plane));
            }
        }
    }
    // TIFFClose writes out the last data and the directory into memory, so the bytes are complete
    // only after it.
    TIFFClose(tif);
    return memory.bytes;
}

// ---- WebP, JPEG, JPEG 2000 ----

Bytes webp(const Picture& p) {
    std::vector<std::uint8_t> rgba;
    for (const Color32& c : p.pixels) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::uint8_t* out = nullptr;
    // Rows are width · 4 bytes apart; libwebp allocates the output, which is copied and then freed
    // with WebPFree. A failed encode returns 0 bytes.
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), p.width, p.height, p.width * 4, &out);
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

Bytes jpeg(const Picture& p, JpegKind kind, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // With the standard error manager, a libjpeg error ends the process instead of returning.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output and sets size as it finishes; the bytes are copied before free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(p.width);
    c.image_height = JDIMENSION(p.height);
    c.input_components = kind == JpegKind::grey ? 1 : kind == JpegKind::cmyk ? 4 : 3;
    // Progressive and plain colour both use RGB input.
    c.in_color_space = kind == JpegKind::grey ? JCS_GRAYSCALE : kind == JpegKind::cmyk ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults chooses its settings from in_color_space, so it must come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (kind == JpegKind::progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row;
    while (c.next_scanline < c.image_height) {
        row.clear();
        for (int x = 0; x < p.width; ++x) {
            const Color32 px = p.at(x, int(c.next_scanline));
            if (kind == JpegKind::grey)
                row.push_back(px.r);
            else if (kind == JpegKind::cmyk)
                row.insert(row.end(), {px.r, px.g, px.b, std::uint8_t(255 - px.b / 2)});
            else
                row.insert(row.end(), {px.r, px.g, px.b});
        }
        JSAMPROW r = row.data();
        // Each call writes one row and advances next_scanline, which picks the next row to build.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return b;
}

namespace {

// Writes go through memWrite at the current position; skip moves the position forward and seek
// sets it, both without touching the bytes.
OPJ_SIZE_T opjWrite(void* from, OPJ_SIZE_T n, void* user) {
    auto& m = *static_cast<Memory*>(user);
    memWrite(&m, from, tmsize_t(n));
    return n;
}
OPJ_OFF_T opjSkip(OPJ_OFF_T n, void* user) {
    static_cast<Memory*>(user)->at += std::uint64_t(n);
    return n;
}
OPJ_BOOL opjSeek(OPJ_OFF_T to, void* user) {
    static_cast<Memory*>(user)->at = std::uint64_t(to);
    return OPJ_TRUE;
}

}  // namespace

// Lossless, with the alpha as a fourth component.
Bytes jpeg2000(const Picture& p, bool jp2) {
    opj_image_cmptparm_t parts[4]{};
    for (auto& part : parts) {
        part.dx = part.dy = 1;
        part.w = OPJ_UINT32(p.width);
        part.h = OPJ_UINT32(p.height);
        part.prec = 8;
    }
    // Four 8-bit components at full resolution in sRGB, the fourth marked as alpha.
    opj_image_t* image = opj_image_create(4, parts, OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(p.width);
    image->y1 = OPJ_UINT32(p.height);
    image->comps[3].alpha = 1;
    // Pixel i is at y · width + x, the same layout as each component's data.
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        const Color32 c = p.pixels[i];
        image->comps[0].data[i] = c.r, image->comps[1].data[i] = c.g, image->comps[2].data[i] = c.b, image->comps[3].data[i] = c.a;
    }
    opj_cparameters_t parameters;
    opj_set_default_encoder_parameters(&parameters);
    // No wavelet levels and one quality layer; a rate of 0 asks for no rate limit.
    parameters.numresolution = 1;
    parameters.tcp_numlayers = 1;
    parameters.tcp_rates[0] = 0;
    parameters.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &parameters, image);
    Memory memory;
    // OPJ_FALSE makes an output stream.
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
    opj_stream_set_user_data(stream, &memory, nullptr);
    opj_stream_set_write_function(stream, opjWrite);
    opj_stream_set_skip_function(stream, opjSkip);
    opj_stream_set_seek_function(stream, opjSeek);
    // The steps stop at the first failure, but the stream, codec and image are destroyed either
    // way before any throw.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("OpenJPEG cannot write");
    return memory.bytes;
}

// ---- DDS ----

Bytes ddsHeader(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFlags, const std::string& fourcc,
                std::uint32_t bits, const std::uint32_t (&masks)[4]) {
    // The "DDS " magic, then a 124-byte header: its size, flags, height, width, three zero fields,
    // eleven reserved words, a 32-byte pixel format (size, flags, fourCC, bit count, four masks)
    // and five capability words.
    Bytes b;
    text(b, "DDS ");
    for (std::uint32_t v : {124u, 0x100Fu, height, width, 0u, 0u, 0u}) le32(b, v);
    for (int i = 0; i < 11; ++i) le32(b, 0);
    le32(b, 32);
    le32(b, pixelFlags);
    // An empty fourCC is written as four zero bytes; any other one must be four characters to keep
    // the layout.
    if (fourcc.empty())
        le32(b, 0);
    else
        text(b, fourcc);
    le32(b, bits);
    for (std::uint32_t m : masks) le32(b, m);
    for (std::uint32_t v : {0x1000u, 0u, 0u, 0u, 0u}) le32(b, v);
    return b;
}

Bytes dds(const Picture& p, bool alpha) {
    // Masks are read from little-endian 32-bit pixels, so the bytes blue, green, red, alpha below
    // match them.
    Bytes b = alpha ? ddsHeader(std::uint32_t(p.width), std::uint32_t(p.height), 0x41, "", 32,
                                {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})
                    : ddsHeader(std::uint32_t(p.width), std::uint32_t(p.height), 0x40, "", 24, {0xFF0000, 0x00FF00, 0x0000FF, 0});
    for (const Color32& c : p.pixels) {
        b.insert(b.end(), {c.b, c.g, c.r});
        if (alpha) b.push_back(c.a);
    }
    return b;
}

std::vector<NamedFile> seeds() {
    const Picture small = distinct(5, 4, true), odd = distinct(9, 7, true);
    // The 8 x 4 BC1 picture is two 4 x 4 blocks of 8 bytes each, which follow the header.
    Bytes bc1 = ddsHeader(8, 4, 0x4, "DXT1", 0, {});
    bc1.insert(bc1.end(), {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0, 0x1F, 0x00, 0xFF, 0xFF, 0b00000011, 0b00000010, 0, 0});
    return {
        {"rgba.png", png(small, true)},
        {"interlaced.png", png(odd, true, true)},
        {"rgb24.bmp", bmp(opaque(small), 24)},
        {"rle4.bmp", bmp(paletted(9, 7, 16), 4, BmpKind::rle)},
        {"indexed8-top-down.bmp", bmp(paletted(5, 4, 20), 8, BmpKind::rgb, true)},
        {"bitfields32.bmp", bmp(small, 32, BmpKind::bitfields)},
        {"rgba.tga", tga(small, 2, 32)},
        {"rle-bottom-up.tga", tga(opaque(odd), 10, 24, false)},
        {"mapped-rle.tga", tga(paletted(9, 7, 12), 9, 8)},
        {"binary.ppm", pnm(opaque(small), 6)},
        {"plain.ppm", pnm(opaque(small), 3)},
        {"sixteen-bit.ppm", pnm(grey(5, 4), 5, 65535)},
        {"bitmap.ppm", pnm(grey(9, 2), 4)},
        {"indexed.gif", gif(paletted(5, 4, 6))},
        {"interlaced.gif", gif(paletted(9, 9, 30), true)},
        {"lzw-strips.tif", tiffFile(opaque(odd), {.compression = COMPRESSION_LZW})},
        {"tiles.tif", tiffFile(opaque(distinct(20, 18, false)), {.compression = COMPRESSION_ADOBE_DEFLATE, .tile = 16})},
        {"unassociated.tif", tiffFile(small, {.samplesPerPixel = 4})},
        {"lossless.webp", webp(small)},
        {"rgba.jp2", jpeg2000(small, true)},
        {"rgba.j2k", jpeg2000(small, false)},
        {"photo.jpg", jpeg(opaque(distinct(20, 17, false)))},
        {"argb.dds", dds(small, true)},
        {"bc1.dds", bc1},
    };
}

// ---- Hostile files ----

Bytes zlibZeros(std::uint64_t n) {
    // One fixed-Huffman block: a literal zero, then matches of 258 bytes at distance 1 (13 bits each).
    Bytes b = {0x78, 0x01};
    // Pending bits, least significant first; at most 7 remain between calls.
    std::uint64_t bits = 0;
    int held = 0;
    const auto put = [&](std::uint32_t v, int count) {  // least significant bit first
        bits |= std::uint64_t(v) << held;
        for (held += count; held >= 8; held -= 8, bits >>= 8) b.push_back(std::uint8_t(bits));
    };
    const auto code = [&](std::uint32_t v, int count) {  // Huffman codes go most significant bit first
        std::uint32_t r = 0;
        // Reverses the code's bit order so that the least-significant-first put sends it most
        // significant bit first: 0x30 in 8 bits is put as 0x0C.
        for (int i = 0; i < count; ++i) r |= ((v >> i) & 1) << (count - 1 - i);
        put(r, count);
    };
    // Each 258-byte match costs 13 bits, about one output byte for every 159 input bytes.
    b.reserve(std::size_t(n / 150 + 64));
    // BFINAL 1, then block type 1 (fixed Huffman) in two bits.
    put(1, 1), put(1, 2);
    std::uint64_t left = n;
    // 0x30 is the fixed code for the literal byte 0.
    if (left > 0) code(0x30, 8), --left;
    // 0xC5 is length code 285 (258 bytes), and the 5-bit distance code 0 means distance 1,
    // repeating the zero.
    for (; left >= 258; left -= 258) code(0xC5, 8), code(0, 5);
    // The remainder goes out as literals: n = 600 gives one literal, two matches and 83 literals.
    for (; left > 0; --left) code(0x30, 8);
    // End of block is code 256, seven zero bits.
    code(0, 7);
    if (held > 0) put(0, 8 - held);
    // The Adler-32 of n zeros: its low sum stays 1 and its high sum is n mod 65521.
    be32(b, std::uint32_t((n % 65521) << 16 | 1));
    return b;
}

namespace {

// A classic little-endian TIFF: `data` at offset 8, then one directory of these entries (sorted by tag).
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
Bytes tiffOf(const Bytes& data, std::vector<TiffEntry> entries) {
    // Tags are sorted because TIFF directories list them in ascending order.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    Bytes b = {'I', 'I', 42, 0};
    // The directory follows the data, whose length is rounded up to even so the directory starts
    // on a word boundary.
    le32(b, std::uint32_t(8 + data.size() + data.size() % 2));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() % 2) b.push_back(0);
    le16(b, std::uint32_t(entries.size()));
    // value is written into the 4-byte field as is, so it holds either an offset or a value small
    // enough to sit inline.
    for (const TiffEntry& e : entries) {
        le16(b, e.tag), le16(b, e.type);
        le32(b, e.count), le32(b, e.value);
    }
    // A next-directory offset of 0 ends the chain.
    le32(b, 0);
    return b;
}

// A JPEG 2000 codestream of one tile and no wavelet levels: code-blocks of 2^(cb + 2) pixels, precincts of
// 2^precinct (none given: one a resolution), 8-bit components, and `packets` empty packets of one byte. With
// `tileCb`, the tile-part's header gives the tile code-blocks of its own.
Bytes j2kOf(std::uint32_t w, std::uint32_t h, std::uint32_t components, int cb, int precinct, std::uint32_t packets,
            int tileCb = -1) {
    // SOC and SIZ markers; the image and its one tile have the same size and zero offsets.
    Bytes b = {0xFF, 0x4F, 0xFF, 0x51};
    const auto be16 = [&](std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); };
    be16(38 + 3 * components), be16(0);
    for (std::uint32_t v : {w, h, 0u, 0u, w, h, 0u, 0u}) be32(b, v);
    be16(components);
    // Each component is 8-bit unsigned, not subsampled.
    for (std::uint32_t c = 0; c < components; ++c) b.insert(b.end(), {7, 1, 1});
    b.insert(b.end(), {0xFF, 0x52});
    // COD: 12 bytes, 13 with a precinct byte; the first byte flags given precincts, then
    // progression order 0, one layer, no component transform, zero levels, the code-block
    // exponents, style 0 and the reversible transform.
    be16(precinct < 0 ? 12 : 13);
    b.insert(b.end(), {std::uint8_t(precinct < 0 ? 0 : 1), 0, 0, 1, 0, 0, std::uint8_t(cb), std::uint8_t(cb), 0, 1});
    // One precinct byte sets both exponents, width in the low nibble and height in the high.
    if (precinct >= 0) b.push_back(std::uint8_t(precinct | precinct << 4));
    b.insert(b.end(), {0xFF, 0x5C, 0, 4, 0x40, 0x40});  // reversible, no quantisation
    // SOT for tile 0, tile-part 0 of 1; its length comes next.
    b.insert(b.end(), {0xFF, 0x90, 0, 10, 0, 0});
    // The tile-part length counts SOT's 12 bytes, the optional 14-byte COD, the 2-byte SOD and the
    // packet bytes.
    be32(b, 12 + (tileCb < 0 ? 0 : 14) + 2 + packets);
    b.insert(b.end(), {0, 1});
    if (tileCb >= 0) b.insert(b.end(), {0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 0, std::uint8_t(tileCb), std::uint8_t(tileCb), 0, 1});
    b.insert(b.end(), {0xFF, 0x93});
    // A zero byte is an empty packet, its first header bit saying it holds nothing.
    b.insert(b.end(), packets, 0);
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
}

// A 16-bit RGBA PNG whose rows are all zero.
Bytes zeroPng(std::uint32_t w, std::uint32_t h, bool interlaced) {
    std::uint64_t raw = 0;
    const std::uint32_t xs[7] = {0, 4, 0, 2, 0, 1, 0}, dxs[7] = {8, 8, 4, 4, 2, 2, 1};
    const std::uint32_t ys[7] = {0, 0, 4, 0, 2, 0, 1}, dys[7] = {8, 8, 8, 4, 4, 2, 2};
    for (int i = 0; i < (interlaced ? 7 : 1); ++i) {
        // An Adam7 pass has ceil((w - start) / step) columns: w = 10 gives pass two 1 column;
        // passes beyond the edge have none.
        const std::uint64_t cols = interlaced ? (w > xs[i] ? (w - xs[i] + dxs[i] - 1) / dxs[i] : 0) : w;
        const std::uint64_t rows = interlaced ? (h > ys[i] ? (h - ys[i] + dys[i] - 1) / dys[i] : 0) : h;
        // Each row is a filter byte plus 8 bytes a pixel (four 16-bit samples).
        if (cols && rows) raw += rows * (1 + cols * 8);
    }
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&](const std::string& type, const std::uint8_t* data, std::size_t n) {
        be32(b, std::uint32_t(n));
        const std::size_t start = b.size();
        text(b, type);
        b.insert(b.end(), data, data + n);
        be32(b, std::uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    Bytes ihdr;
    be32(ihdr, w), be32(ihdr, h);
    ihdr.insert(ihdr.end(), {16, 6, 0, 0, std::uint8_t(interlaced)});
    chunk("IHDR", ihdr.data(), ihdr.size());
    const Bytes z = zlibZeros(raw);
    // IDAT is cut into chunks of 16 MiB at most, far below PNG's 2^31 - 1 chunk limit.
    for (std::size_t at = 0; at < z.size(); at += 1 << 24) chunk("IDAT", z.data() + at, std::min<std::size_t>(1 << 24, z.size() - at));
    chunk("IEND", nullptr, 0);
    return b;
}

}  // namespace

std::vector<HostileFile> hostile(int level) {
    // level 0 or less picks a, 1 picks b, above 1 picks c.
    const auto pick = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) { return level <= 0 ? a : level == 1 ? b : c; };
    std::vector<HostileFile> files;

    // Lossless WebP whose every code has one symbol: its pixels take no bits at all.
    {
        const std::uint32_t side = pick(4096, 8192, 16384);
        Bytes vp8l = {0x2F};
        // After the 0x2F signature come 14 bits of width - 1 and 14 of height - 1; the next 4 bits
        // stay zero. 16384 gives 16383, which fits.
        std::uint64_t bits = std::uint64_t(side - 1) | std::uint64_t(side - 1) << 14;  // no alpha, version 0
        int count = 32;
        const auto put = [&](std::uint32_t v, int n) { bits |= std::uint64_t(v) << count, count += n; };
        put(0, 3);  // no transform, no colour cache, no meta codes
        // One simple code for each of the five codes of a group, all of the same single symbol.
        for (int i = 0; i < 5; ++i) put(1, 1), put(0, 1), put(0, 1), put(0, 1);  // simple code, one 1-bit symbol: 0
        // Flushes whole bytes and the last partial one, since the loop runs while bits remain.
        for (; count > 0; count -= 8, bits >>= 8) vp8l.push_back(std::uint8_t(bits));
        // RIFF chunk data is padded to even length.
        if (vp8l.size() % 2) vp8l.push_back(0);
        Bytes b;
        text(b, "RIFF");
        // The RIFF size counts "WEBP", the 8-byte chunk header and the chunk data.
        le32(b, std::uint32_t(4 + 8 + vp8l.size()));
        text(b, "WEBPVP8L");
        le32(b, std::uint32_t(vp8l.size()));
        b.insert(b.end(), vp8l.begin(), vp8l.end());
        files.push_back({"lossless-canvas.webp", b});
    }
    // JPEG 2000 in one tile of empty packets.
    {
        const std::uint32_t side = pick(2048, 8192, 16384);
        // Code-blocks of 4 pixels; in the next file the main header gives 64-pixel code-blocks and
        // the tile-part header gives 4.
        files.push_back({"small-code-blocks.j2k", j2kOf(side, side, 1, 0, -1, 1)});
        files.push_back({"tile-part-code-blocks.j2k", j2kOf(side, side, 1, 4, -1, 1, 0)});
        const std::uint32_t precincts = pick(512, 4096, 8192);
        // Precincts of one pixel, with 4096 packets.
        files.push_back({"one-pixel-precincts.j2k", j2kOf(precincts, precincts, 1, 4, 0, 4096)});
        const std::uint32_t many = pick(1024, 4096, 16384);
        files.push_back({"many-components.j2k", j2kOf(many, many, 16, 0, -1, 16)});
    }
    // TIFF: many unknown tags whose values all are one blob; one Deflate strip of many 16-bit samples a pixel.
    {
        // blob is 64 KiB, 256 KiB or 1 MiB; each added tag is of type 7 with count blob and offset
        // 8, so every one points at the same bytes.
        const std::uint32_t tags = pick(256, 1000, 4000), blob = pick(1, 4, 16) << 16;
        // Width, height, bits per sample, compression, photometric, strip offset, samples per
        // pixel, rows per strip, strip byte count, for a 1 x 1 picture.
        std::vector<TiffEntry> entries = {{256, 4, 1, 1}, {257, 4, 1, 1}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
                                          {273, 4, 1, 8}, {277, 3, 1, 1}, {278, 4, 1, 1}, {279, 4, 1, 1}};
        for (std::uint32_t i = 0; i < tags; ++i) entries.push_back({std::uint16_t(50000 + i), 7, blob, 8});
        files.push_back({"tags-on-one-blob.tif", tiffOf(Bytes(blob, 0x55), entries)});

        const std::uint32_t width = 16, samples = 1024, height = pick(256, 32768, 65536);
        // The strip unpacks to 16 · 1024 · 2 · height bytes: 8 MiB at level 0.
        Bytes data = zlibZeros(std::uint64_t(width) * samples * 2 * height);
        const auto stripBytes = std::uint32_t(data.size());
        const std::uint32_t bitsAt = std::uint32_t(8 + data.size() + data.size() % 2);
        // The bits a sample, one a sample, come after the strip; the directory after them.
        data.resize(bitsAt - 8);
        for (std::uint32_t s = 0; s < samples; ++s) le16(data, 16);
        // Bits per sample is an array of 1024 at bitsAt; compression 8 is Deflate.
        files.push_back({"deflated-samples.tif",
                         tiffOf(data, {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, samples, bitsAt}, {259, 3, 1, 8},
                                       {262, 3, 1, 1}, {273, 4, 1, 8}, {277, 3, 1, samples}, {278, 4, 1, height},
                                       {279, 4, 1, stripBytes}})});
    }
    // PNG: 16-bit RGBA, Adam7 at a large side, and plain but 2^20 columns wide.
    {
        const std::uint32_t side = pick(1024, 8192, 16384);
        files.push_back({"interlaced-16-bit.png", zeroPng(side, side, true)});
        // A row of 2^20 pixels takes 8 MiB plus its filter byte.
        files.push_back({"wide-16-bit.png", zeroPng(1u << 20, pick(2, 128, 256), false)});
    }
    // BMP: 32-bit BI_RGB whose alpha bytes are all zero.
    {
        const std::uint32_t side = pick(128, 8192, 16384);
        // Pixel bytes at 4 a pixel: 1 GiB for a side of 16384.
        const std::uint64_t data = std::uint64_t(side) * side * 4;
        Bytes b;
        text(b, "BM");
        // The file-size field is 32 bits, so the total is clamped to fit.
        le32(b, std::uint32_t(std::min<std::uint64_t>(54 + data, 0xFFFFFFFF)));
        // Reserved 0, pixels at 54 (14 + 40), a 40-byte header, and a positive height (bottom-up).
        le32(b, 0), le32(b, 54), le32(b, 40), le32(b, side), le32(b, side);
        le16(b, 1), le16(b, 32);
        // Compression 0, image size 0, horizontal and vertical resolution, and no palette.
        for (std::uint32_t v : {0u, 0u, 2835u, 2835u, 0u, 0u}) le32(b, v);
        // The pixel bytes are not stored; the third field asks save to append them as zeros.
        files.push_back({"zero-alpha.bmp", b, data});
    }
    return files;
}

void save(const std::string& path, const HostileFile& file) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
    // Extending a file with resize_file fills the new bytes with zeros, so the zero-alpha pixels
    // are never held in memory.
    if (file.zeros) std::filesystem::resize_file(path, file.bytes.size() + file.zeros);
}

}  // namespace tessaline::pictures
