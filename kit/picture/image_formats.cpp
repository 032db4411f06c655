// The formats decoded here rather than by a library of their own: DDS, BMP, TGA and the PNM family (PBM, PGM, PPM).
// Uncompressed rows are read where they lie; compressed and plain-text rows are walked in file order, keeping only
// what the window needs.
#include <algorithm>
#include <bit>
#include <optional>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

// One channel of a pixel packed in 16 or 32 bits, as 8 bits: rounded (DDS), or with its bits repeated down to the
// eighth as BMP readers have always done (5 becomes 0x29, not 0x2A).
class Channel {
public:
    // Example: the 16-bit BMP red mask 0x7C00 gives a shift of 10, a maximum of 31 and a width of
    // 5 bits. A zero mask leaves every field at zero, and such a channel only ever returns its
    // `absent` value.
    explicit Channel(std::uint32_t mask, bool repeatBits = false) : mask_(mask), repeat_(repeatBits) {
        if (!mask) return;
        shift_ = std::countr_zero(mask);
        max_ = mask >> shift_;
        bits_ = std::bit_width(max_);
    }
    std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
        if (!mask_) return absent;
        const std::uint32_t v = (pixel & mask_) >> shift_;
        // Rounded scaling is used when repeating was not asked for, and also when the mask has
        // gaps (mask 0x5 gives a maximum of 5 but a width of 3 bits, and 5 is not 7), because bit
        // repetition is only defined for a full run of ones.
        if (!repeat_ || max_ != (std::uint64_t(1) << bits_) - 1) return scaleTo8(v, max_);
        if (bits_ >= 8) return std::uint8_t(v >> (bits_ - 8));
        std::uint32_t out = 0;
        // The value is laid end to end until at least 8 bits are filled. For a 5-bit value v this
        // gives v<<5|v, which is 10 bits.
        for (int filled = 0; filled < 8; filled += bits_) out = out << bits_ | v;
        // This keeps the top 8 of the repeated bits. For 5 bits, ((8+4)/5)*5-8 is 2, so v=5
        // becomes 0b0010100101 >> 2, which is 41.
        return std::uint8_t(out >> (((8 + bits_ - 1) / bits_) * bits_ - 8));
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0, bits_ = 0;
    std::uint32_t max_ = 0;
    bool repeat_ = false;
};

// Red, green and blue read as 0 when their mask is zero, and alpha reads as 255, so a format
// without an alpha mask comes out opaque.
struct Masks {
    Channel r, g, b, a;
    Color32 operator()(std::uint32_t v) const { return {r(v, 0), g(v, 0), b(v, 0), a(v, 255)}; }
};

// Assembles 1 to 4 bytes little-endian, as DDS and BMP store them. Callers pass at most 4, since
// the result has only 32 bits.
std::uint32_t packed(const std::uint8_t* p, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}

// ---- DDS: the top level of the first surface; uncompressed RGB(A) with masks, or BC1, BC2, BC3 ----

constexpr std::uint32_t fourCC(const char (&s)[5]) {
    // Packs the four characters in the same order le32 reads file bytes, so the result can be
    // compared directly with the header's code.
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}
// These bits are read from the pixel-format flags at header offset 80.
constexpr std::uint32_t ddpfAlphaPixels = 0x1, ddpfFourCC = 0x4, ddpfRgb = 0x40;

// Each field is widened by repeating its top bits, so 31 and 63 both become 255 and 0 stays 0.
Color32 rgb565(std::uint32_t c) {
    const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2), 255};
}

// A weighted average of two colours that truncates toward zero and is always opaque. With weights
// 2 and 1, each channel is (2a+b)/3.
Color32 mix(Color32 a, Color32 b, int wa, int wb) {
    const int d = wa + wb;
    return {std::uint8_t((a.r * wa + b.r * wb) / d), std::uint8_t((a.g * wa + b.g * wb) / d),
            std::uint8_t((a.b * wa + b.b * wb) / d), 255};
}

// A BC1 colour block into 16 texels; BC2 and BC3 always use the four-colour form.
void colourBlock(const std::uint8_t* block, bool mayBeTransparent, Color32 out[16]) {
    // Both endpoints are compared as 16-bit numbers, not as colours.
    const std::uint32_t c0 = le16(block), c1 = le16(block + 2);
    Color32 palette[4] = {rgb565(c0), rgb565(c1), {}, {}};
    // When c0 > c1, or in BC2 and BC3, the block has four colours: the two endpoints and the
    // points one third and two thirds of the way between them.
    if (c0 > c1 || !mayBeTransparent) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        // A BC1 block with c0 <= c1 has three colours (both endpoints and their midpoint), and
        // index 3 stands for transparent black.
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = {0, 0, 0, 0};
    }
    const std::uint32_t indices = le32(block + 4);
    // Each texel has 2 index bits. Texel 0 sits in the lowest bits, and texels run row by row
    // through the 4x4 block, so texel i lies at x = i%4, y = i/4.
    for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

// BC2 alpha is 8 bytes of 4-bit values, two texels per byte with the low nibble first. Multiplying
// by 17 maps 0..15 onto 0..255 exactly.
void explicitAlpha(const std::uint8_t* block, Color32 texels[16]) {
    for (int i = 0; i < 16; ++i) texels[i].a = std::uint8_t(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
}

// BC3 alpha has two 8-bit endpoints followed by sixteen 3-bit indices that pick from an
// eight-entry table.
void interpolatedAlpha(const std::uint8_t* block, Color32 texels[16]) {
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    // When a0 > a1 there are six evenly spaced values between the endpoints. With a0=255 and a1=0,
    // alpha[2] is 6*255/7, which truncates to 218.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        // Otherwise there are four values between the endpoints, and the last two entries are
        // fixed at fully transparent and fully opaque.
        for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    std::uint64_t bits = 0;
    // The 48 index bits are gathered little-endian into one 64-bit word, so texel i's index is
    // bits 3i to 3i+2.
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i].a = std::uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

// Only the blocks under the corner and the window are read.
bool ddsBlocks(const File& file, Canvas& canvas, int kind) {
    // In BC1 a block is just the colour block, 8 bytes. BC2 and BC3 put 8 bytes of alpha before
    // it, making 16.
    const std::size_t blockBytes = kind == 1 ? 8 : 16;
    // Block columns per row, rounding up: a width of 10 needs 3 blocks, and texels past the width
    // are padding.
    const std::uint64_t across = (std::uint64_t(canvas.width()) + 3) / 4;
    std::vector<std::uint8_t> run;
    const auto decodeRun = [&](std::uint32_t by, std::uint32_t bx0, std::uint32_t bx1) {
        run.resize((bx1 - bx0) * blockBytes);
        // The blocks start at byte 128, after the 4-byte magic and the 124-byte header. One read
        // takes the whole run of blocks bx0..bx1-1 in block row `by`.
        if (!file.readAt(128 + (by * across + bx0) * blockBytes, run.data(), run.size())) return false;
        for (std::uint32_t bx = bx0; bx < bx1; ++bx) {
            const std::uint8_t* block = run.data() + (bx - bx0) * blockBytes;
            Color32 texels[16];
            colourBlock(block + (kind == 1 ? 0 : 8), kind == 1, texels);
            if (kind == 2) explicitAlpha(block, texels);
            if (kind == 3) interpolatedAlpha(block, texels);
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x == 0 && y == 0) canvas.setTopLeft(texels[i]);
                Color32* row = canvas.windowRow(y);
                if (row && x >= canvas.left() && x - canvas.left() < canvas.columns()) row[x - canvas.left()] = texels[i];
            }
        }
        return true;
    };
    // The first block is decoded on its own so the corner pixel is set even when the window does
    // not touch block (0,0).
    if (!decodeRun(0, 0, 1)) return false;
    // These are the block columns that cover the window. With left 5 and 6 columns, bx0 is 1 and
    // bx1 is 10/4+1 = 3, so blocks 1 and 2 cover x 4..11.
    const std::uint32_t bx0 = canvas.left() / 4, bx1 = (canvas.left() + canvas.columns() - 1) / 4 + 1;
    for (std::uint32_t by = canvas.top() / 4; by <= canvas.lastRow() / 4; ++by)
        if (!decodeRun(by, bx0, bx1)) return false;
    // Rows are written block by block, so they are only marked as given once every block row of
    // the window has been decoded.
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) canvas.written(y);
    return true;
}

// The rows are assumed to be tightly packed: pitch is the width times 3 or 4 bytes, starting at
// offset 128.
bool ddsUncompressed(const File& file, Canvas& canvas, std::uint32_t bits, const Masks& masks) {
    const std::size_t bytes = bits / 8;
    const std::uint64_t pitch = std::uint64_t(canvas.width()) * bytes;
    std::vector<std::uint8_t> run(std::size_t(canvas.columns()) * bytes);
    std::uint8_t first[4];
    // The corner pixel is always the first pixel of the data, so it is read even when the window
    // lies elsewhere.
    if (!file.readAt(128, first, bytes)) return false;
    canvas.setTopLeft(masks(packed(first, bytes)));
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) {
        // Only the window's part of each row is read: `columns` pixels starting at column `left`.
        if (!file.readAt(128 + y * pitch + canvas.left() * bytes, run.data(), run.size())) return false;
        Color32* out = canvas.windowRow(y);
        for (std::uint32_t x = 0; x < canvas.columns(); ++x) out[x] = masks(packed(run.data() + x * bytes, bytes));
        canvas.written(y);
    }
    return true;
}

// ---- BMP: every bit depth, BI_RGB, RLE4, RLE8 and bit fields, rows from the bottom or the top ----

constexpr std::uint32_t biRgb = 0, biRle8 = 1, biRle4 = 2, biBitfields = 3, biAlphaBitfields = 6;

// width and height are positive. topDown records a negative height in the file. dataAt is the
// pixel data's offset from byte 10. The masks are red, green, blue and alpha.
struct BmpHeader {
    std::uint32_t width = 0, height = 0, bits = 0, compression = biRgb;
    bool topDown = false;
    std::uint64_t dataAt = 0;
    std::vector<Color32> palette;
    std::uint32_t masks[4] = {};
};

std::optional<BmpHeader> bmpHeader(const File& file) {
    // Room for the 14-byte file header, the largest info header of 124 bytes, and the three or
    // four masks that can follow a 40-byte header.
    std::uint8_t h[14 + 124 + 16] = {};
    const std::size_t got = file.readSome(0, h, sizeof h);
    // Below 26 bytes even the 12-byte core header is incomplete.
    if (got < 26) return std::nullopt;
    BmpHeader out;
    out.dataAt = le32(h + 10);
    const std::uint32_t size = le32(h + 14);
    std::int64_t width, height;
    std::size_t paletteEntry = 4;
    // A 12-byte core header has 16-bit unsigned sizes, no compression field and 3-byte palette
    // entries. Any header of 40 bytes or more has signed 32-bit sizes.
    if (size == 12) {
        width = le16(h + 18), height = le16(h + 20), out.bits = le16(h + 24);
        paletteEntry = 3;
    } else if (size >= 40 && got >= 54) {
        width = std::int32_t(le32(h + 18)), height = std::int32_t(le32(h + 22));
        out.bits = le16(h + 28), out.compression = le32(h + 30);
    } else {
        return std::nullopt;
    }
    // A negative height means the rows are stored top row first. Its magnitude is the real height.
    out.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width <= 0 || !acceptable(std::uint64_t(width), std::uint64_t(height))) return std::nullopt;
    out.width = std::uint32_t(width), out.height = std::uint32_t(height);

    const std::uint32_t c = out.compression, bits = out.bits;
    const bool indexed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    // RLE is accepted only for bottom-up files, since bmpRle always maps file rows from the
    // bottom. Bit fields are accepted only at 16 and 32 bits.
    const bool valid = (c == biRgb && (indexed || bits == 16 || bits == 24 || bits == 32)) ||
                       (c == biRle8 && bits == 8 && !out.topDown) || (c == biRle4 && bits == 4 && !out.topDown) ||
                       ((c == biBitfields || c == biAlphaBitfields) && (bits == 16 || bits == 32));
    if (!valid) return std::nullopt;

    // The palette follows the info header unless separate masks sit in between.
    std::uint64_t paletteAt = 14 + std::uint64_t(size);
    if (c == biBitfields || c == biAlphaBitfields) {
        // In a 40-byte header the masks follow it; later headers hold them, the alpha mask from the 56-byte one on.
        const std::size_t count = size == 40 ? (c == biAlphaBitfields ? 4 : 3) : size >= 56 ? 4 : 3;
        // Example: a 40-byte header with BI_BITFIELDS holds three masks at bytes 54..65, so the
        // palette moves to byte 66.
        if (size == 40) paletteAt += count * 4;
        if (got < 54 + count * 4) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) out.masks[i] = le32(h + 54 + i * 4);
    } else if (bits == 16) {
        out.masks[0] = 0x7C00, out.masks[1] = 0x03E0, out.masks[2] = 0x001F;
    } else if (bits == 32) {
        out.masks[0] = 0xFF0000, out.masks[1] = 0xFF00, out.masks[2] = 0xFF, out.masks[3] = 0xFF000000;
    }
    if (indexed) {
        // The used-colours count sits at offset 46. Zero means the full 2^bits entries.
        const std::uint32_t used = size >= 40 ? le32(h + 46) : 0;
        // A count larger than the bit depth allows is replaced by 2^bits. At 8 bits, a stored 300
        // becomes 256.
        const std::uint32_t entries = used == 0 || used > (1u << bits) ? 1u << bits : used;
        std::vector<std::uint8_t> raw(entries * paletteEntry);
        if (!file.readAt(paletteAt, raw.data(), raw.size())) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* p = raw.data() + i * paletteEntry;
            // Entries are stored blue, green, red. The fourth byte of a 4-byte entry is ignored,
            // and every entry is opaque.
            out.palette.push_back({p[2], p[1], p[0], 255});
        }
    }
    return out;
}

// A 32-bit BI_RGB file whose fourth bytes are all zero means them as padding, not as transparency.
bool bmpAlphaIsUsed(const File& file, const BmpHeader& h) {
    // Rows of 32-bit pixels need no padding, so width*height*4 is the whole raster.
    const std::uint64_t total = std::uint64_t(h.width) * h.height * 4;
    std::vector<std::uint8_t> chunk(std::size_t(1) << 20);
    for (std::uint64_t at = 0; at < total;) {
        const auto want = std::size_t(std::min<std::uint64_t>(chunk.size(), total - at));
        const std::size_t n = file.readSome(h.dataAt + at, chunk.data(), want);
        // The chunk size is a multiple of 4 and each step advances by the full chunk, so every
        // chunk starts on a pixel boundary and byte 3 of each pixel is its alpha.
        for (std::size_t i = 3; i < n; i += 4)
            if (chunk[i]) return true;
        // A short read means the file ends early. The bytes that were present have already been
        // checked.
        if (n < want) break;
        at += n;
    }
    return false;
}

// `bad` is set, and a transparent black pixel returned, when a palette index is past the end of
// the palette. The caller checks the flag after the row.
Color32 bmpPixel(const BmpHeader& h, const Masks& masks, const std::uint8_t* row, std::uint32_t x, bool& bad) {
    switch (h.bits) {
        case 24: return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255};
        case 16: return masks(le16(row + x * 2));
        case 32: return masks(le32(row + x * 4));
        default: {
            const std::uint32_t bit = x * h.bits;
            // Indexed pixels are packed with the first pixel in the highest bits. At 4 bits, x=3
            // is bit 12: the low nibble of byte 1.
            const std::uint32_t index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
            if (index >= h.palette.size()) {
                bad = true;
                return {};
            }
            return h.palette[index];
        }
    }
}

bool bmpRows(const File& file, Canvas& canvas, const BmpHeader& h, const Masks& masks) {
    // Each row is padded to a multiple of 4 bytes. A width of 5 at 24 bits gives (120+31)/32*4 =
    // 16 bytes.
    const std::uint64_t stride = (std::uint64_t(h.width) * h.bits + 31) / 32 * 4;
    std::vector<std::uint8_t> row(stride);
    bool bad = false;
    // This visits row 0 for the corner, then the window's rows, and reads nothing after the
    // window's last row.
    for (std::uint32_t y = 0; y <= canvas.lastRow(); y = canvas.nextWanted(y)) {
        // In bottom-up files picture row y is file row height-1-y.
        const std::uint64_t fileRow = h.topDown ? y : h.height - 1 - y;
        if (!file.readAt(h.dataAt + fileRow * stride, row.data(), row.size())) return false;
        canvas.fill(y, [&](std::uint32_t x) { return bmpPixel(h, masks, row.data(), x, bad); });
        if (bad) return false;
    }
    return true;
}

// RLE rows come from the bottom; pixels a delta or an early end skips take palette entry 0.
bool bmpRle(const File& file, Canvas& canvas, const BmpHeader& h) {
    Stream in(file, h.dataAt);
    // This holds the palette indices of the row being built. It is cleared after each row, so any
    // pixel left unwritten takes entry 0.
    std::vector<std::uint8_t> indices(h.width, 0);
    std::uint32_t fileRow = 0, x = 0;
    // Ends the current file row: it is converted into the canvas if the picture row is wanted,
    // then cleared. Returns false if a stored index lies outside the palette.
    const auto endRow = [&]() {
        const std::uint32_t y = h.height - 1 - fileRow;
        bool bad = false;
        if (canvas.wants(y)) {
            const auto colour = [&](std::uint32_t column) {
                if (indices[column] >= h.palette.size()) bad = true;
                return bad ? Color32{} : h.palette[indices[column]];
            };
            canvas.fill(y, colour);
        }
        std::fill(indices.begin(), indices.end(), 0);
        ++fileRow;
        return !bad;
    };
    const bool four = h.bits == 4;
    while (fileRow < h.height) {
        // At the end of the data both bytes are -1, so testing `value` covers a missing count as
        // well.
        const int count = in.byte(), value = in.byte();
        if (value < 0) return false;
        // In an encoded run, RLE8 repeats the byte. RLE4 alternates the byte's high and low
        // nibble, starting high. Pixels past the width are dropped.
        if (count > 0) {
            for (int i = 0; i < count && x < h.width; ++i, ++x)
                indices[x] = std::uint8_t(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            // Escape 0 is end of line, escape 1 is end of bitmap, and escape 2 is a delta of dx
            // pixels right and dy rows on.
            if (!endRow()) return false;
            x = 0;
        } else if (value == 1) {
            // End of bitmap flushes every remaining row, so those rows come out as palette entry
            // 0.
            while (fileRow < h.height)
                if (!endRow()) return false;
        } else if (value == 2) {
            // Each row a delta passes over is finished as it stands, then x moves on within the
            // new row.
            const int dx = in.byte(), dy = in.byte();
            if (dy < 0) return false;
            for (int i = 0; i < dy && fileRow < h.height; ++i)
                if (!endRow()) return false;
            x += std::uint32_t(dx);
        } else {
            // Any other escape value is an absolute run of that many pixels. Its bytes are padded
            // to an even count, so an RLE4 run of 5 pixels uses 3 bytes and reads 4.
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : std::size_t(value);
            std::uint8_t literal[256];
            if (!in.readExactly(literal, bytes + bytes % 2)) return false;
            for (int i = 0; i < value && x < h.width; ++i, ++x)
                indices[x] = four ? std::uint8_t(i % 2 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i];
        }
    }
    return true;
}

// ---- TGA: colour-mapped, true-colour and grey, raw or RLE; 8, 15, 16, 24 and 32 bits; any origin corner ----

struct TgaHeader {
    // bytes is the pixel size rounded up to whole bytes: 15 and 16 bits both give 2.
    std::uint32_t width = 0, height = 0, bytes = 0;
    int type = 0;  // 1 colour-mapped, 2 true-colour, 3 grey
    bool rle = false, fromTop = false, fromRight = false;
    std::uint64_t dataAt = 0;
    // paletteFirst is the colour-map index of the first stored entry. Pixel indices are reduced by
    // it before the palette is looked up.
    std::uint32_t paletteFirst = 0;
    std::vector<Color32> palette;
};

// 15- and 16-bit pixels are opaque: most files leave the attribute bit unset or meaningless.
Color32 tgaColour(const std::uint8_t* p, std::uint32_t bytes) {
    switch (bytes) {
        case 1: return {p[0], p[0], p[0], 255};
        case 2: {
            // The 16-bit layout is 5-5-5 with the top bit unused. Each field is widened by
            // repeating its top bits.
            const std::uint32_t v = le16(p), r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 3 | g >> 2), std::uint8_t(b << 3 | b >> 2), 255};
        }
        case 3: return {p[2], p[1], p[0], 255};
        default: return {p[2], p[1], p[0], p[3]};
    }
}

std::optional<TgaHeader> tgaHeader(const File& file) {
    std::uint8_t h[18];
    if (!file.readAt(0, h, sizeof h)) return std::nullopt;
    TgaHeader out;
    // Bit 3 of the image type marks RLE, so types 9, 10 and 11 are the compressed forms of 1, 2
    // and 3.
    out.type = h[2] & ~8;
    out.rle = h[2] & 8;
    const bool mapped = out.type == 1;
    const std::uint32_t bits = h[16];
    // A colour-map type other than 0 or 1 is refused, as is any interleaving.
    if (out.type < 1 || out.type > 3 || h[1] > 1 || (h[17] & 0xC0)) return std::nullopt;  // 0xC0: interleaving
    if ((mapped && (h[1] != 1 || bits != 8)) || (out.type == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
        (out.type == 3 && bits != 8))
        return std::nullopt;
    out.width = le16(h + 12), out.height = le16(h + 14), out.bytes = (bits + 7) / 8;
    // Descriptor bit 0x20 puts the first stored row at the top, and bit 0x10 puts the first stored
    // pixel of a row on the right.
    out.fromTop = h[17] & 0x20, out.fromRight = h[17] & 0x10;
    if (!acceptable(out.width, out.height)) return std::nullopt;
    // A colour map is skipped even in true-colour and grey files, so it still moves the data
    // offset. With an empty id and 256 entries of 24 bits, the data starts at 18+768 = 786.
    const std::uint32_t entryBits = h[7], entries = h[1] ? le16(h + 5) : 0, entryBytes = (entryBits + 7) / 8;
    const std::uint64_t paletteAt = 18 + std::uint64_t(h[0]);
    out.dataAt = paletteAt + std::uint64_t(entries) * entryBytes;
    if (mapped) {
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return std::nullopt;
        std::vector<std::uint8_t> raw(std::size_t(entries) * entryBytes);
        if (!file.readAt(paletteAt, raw.data(), raw.size())) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) out.palette.push_back(tgaColour(raw.data() + i * entryBytes, entryBytes));
        // Example: with paletteFirst 16, a pixel value of 20 reads entry 4, and a value of 10 is
        // refused.
        out.paletteFirst = le16(h + 3);
    }
    return out;
}

// Takes file row `fileRow` (raw pixel values) into the canvas; false on a colour index outside the map.
bool tgaRow(Canvas& canvas, const TgaHeader& h, std::uint32_t fileRow, const std::uint8_t* row) {
    // File rows run upward unless the descriptor says top first.
    const std::uint32_t y = h.fromTop ? fileRow : h.height - 1 - fileRow;
    bool bad = false;
    const auto colour = [&](std::uint32_t x) {
        // In right-to-left files, picture column x is stored at position width-1-x of the row.
        const std::uint8_t* p = row + std::size_t(h.fromRight ? h.width - 1 - x : x) * h.bytes;
        if (h.type != 1) return tgaColour(p, h.bytes);
        // The std::min keeps the subtraction from wrapping. The test below refuses a value under
        // paletteFirst.
        const std::uint32_t index = p[0] - std::min<std::uint32_t>(p[0], h.paletteFirst);
        if (p[0] < h.paletteFirst || index >= h.palette.size()) {
            bad = true;
            return Color32{};
        }
        return h.palette[index];
    };
    canvas.fill(y, colour);
    return !bad;
}

bool tgaRows(const File& file, Canvas& canvas, const TgaHeader& h) {
    // Uncompressed TGA rows have no padding.
    const std::uint64_t stride = std::uint64_t(h.width) * h.bytes;
    std::vector<std::uint8_t> row(stride);
    for (std::uint32_t y = 0; y <= canvas.lastRow(); y = canvas.nextWanted(y)) {
        const std::uint32_t fileRow = h.fromTop ? y : h.height - 1 - y;
        if (!file.readAt(h.dataAt + fileRow * stride, row.data(), row.size()) || !tgaRow(canvas, h, fileRow, row.data()))
            return false;
    }
    return true;
}

// Packets may run on from one row into the next. Rows nobody needs are walked without being copied.
bool tgaRle(const File& file, Canvas& canvas, const TgaHeader& h) {
    Stream in(file, h.dataAt);
    const std::uint32_t bytes = h.bytes;
    std::vector<std::uint8_t> row(std::size_t(h.width) * bytes);
    // Whether a file row maps to row 0 or to a window row of the picture.
    const auto needed = [&](std::uint32_t fileRow) { return canvas.wants(h.fromTop ? fileRow : h.height - 1 - fileRow); };
    // In top-first files, reading stops after the window. In bottom-up files, row 0 of the picture
    // is the last file row, so every row must be walked.
    const std::uint32_t lastFileRow = h.fromTop ? canvas.lastRow() : h.height - 1;
    std::uint32_t fileRow = 0, x = 0;
    bool keep = needed(0);
    while (fileRow <= lastFileRow) {
        const int header = in.byte();
        if (header < 0) return false;
        // The low 7 bits give 1 to 128 pixels. The high bit means one value repeated, and
        // otherwise that many raw values follow.
        std::uint32_t count = std::uint32_t(header & 0x7F) + 1;
        const bool repeated = header & 0x80;
        std::uint8_t value[4];
        // A repeated packet's single value is read even when its rows are not kept, so the stream
        // stays in step.
        if (repeated && !in.readExactly(value, bytes)) return false;
        while (count > 0 && fileRow <= lastFileRow) {
            // A packet is split at the row's end, and the rest continues in the next row.
            const std::uint32_t k = std::min(count, h.width - x);
            if (keep && repeated) {
                for (std::uint32_t i = 0; i < k; ++i) std::copy_n(value, bytes, row.data() + std::size_t(x + i) * bytes);
            } else if (keep) {
                if (!in.readExactly(row.data() + std::size_t(x) * bytes, std::size_t(k) * bytes)) return false;
            } else if (!repeated) {
                // Raw pixels of rows not kept are skipped without copying. A repeated packet has
                // nothing further to skip.
                in.skip(std::uint64_t(k) * bytes);
            }
            x += k, count -= k;
            // Once a row is complete it is handed to the canvas, and `keep` is worked out again
            // for the next row.
            if (x == h.width) {
                if (keep && !tgaRow(canvas, h, fileRow, row.data())) return false;
                ++fileRow, x = 0;
                // The height test keeps the bottom-up mapping height-1-fileRow from wrapping once
                // the last row is done.
                keep = fileRow < h.height && needed(fileRow);
            }
        }
    }
    return true;
}

// ---- PNM: P1 to P6, every maxval from 1 to 65535, comments wherever white space may stand ----

bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next decimal number, white space and comments before it skipped; -1 when there is no digit or the number
// passes 2^32.
std::int64_t pnmNumber(Stream& in, bool singleDigit = false) {
    // Comments run from '#' to the end of the line. The loop allows any mix of comments and white
    // space before the number.
    int c = in.byte();
    for (;;) {
        while (isSpace(c)) c = in.byte();
        if (c != '#') break;
        while (c >= 0 && c != '\n' && c != '\r') c = in.byte();
    }
    if (c < '0' || c > '9') return -1;
    std::int64_t v = c - '0';
    // P1 pixels may be written as single digits without spaces between them, so "0110" is four
    // pixels.
    if (singleDigit) return v;
    for (;;) {
        // Digits are only consumed by peeking, so the byte after the number stays in the stream.
        // This matters for the one white space byte that must end a binary header.
        const Bytes next = in.peek();
        if (next.empty() || next[0] < '0' || next[0] > '9') break;
        // The value is clamped at 2^32 so a long run of digits cannot overflow. Anything above
        // 0xFFFFFFFF then returns -1, as "4294967296" does.
        v = std::min<std::int64_t>(v * 10 + (next[0] - '0'), std::int64_t(1) << 32);
        in.consume(1);
    }
    return v > 0xFFFFFFFF ? -1 : v;
}

}  // namespace

Image decodeDds(const File& file, ImageWindow window) {
    std::uint8_t h[128];
    // A DDS header is 124 bytes and its pixel format block 32. The 128 bytes read include the
    // 4-byte magic in front.
    if (!file.readAt(0, h, sizeof h) || le32(h + 4) != 124 || le32(h + 76) != 32) return {};
    // The header stores the height before the width.
    const std::uint32_t width = le32(h + 16), height = le32(h + 12), flags = le32(h + 80);
    if (!acceptable(width, height)) return {};
    Canvas canvas(width, height, window);
    if (flags & ddpfFourCC) {
        const std::uint32_t code = le32(h + 84);
        // DXT1, DXT3 and DXT5 are decoded as BC1, BC2 and BC3. Any other code gives an empty
        // image.
        const int kind = code == fourCC("DXT1") ? 1 : code == fourCC("DXT3") ? 2 : code == fourCC("DXT5") ? 3 : 0;
        if (!kind || !ddsBlocks(file, canvas, kind)) return {};
    } else if (flags & ddpfRgb) {
        const std::uint32_t bits = le32(h + 88);
        // Masks are read from offsets 92 to 104. The alpha mask counts only when the alpha-pixels
        // flag is set; otherwise alpha is 255.
        const Masks masks{Channel(le32(h + 92)), Channel(le32(h + 96)), Channel(le32(h + 100)),
                          Channel((flags & ddpfAlphaPixels) ? le32(h + 104) : 0)};
        if ((bits != 24 && bits != 32) || !ddsUncompressed(file, canvas, bits, masks)) return {};
    } else {
        return {};
    }
    return canvas.finish();
}

Image decodeBmp(const File& file, ImageWindow window) {
    const auto h = bmpHeader(file);
    if (!h) return {};
    // For 24-bit and indexed files the masks go unused. A missing alpha mask gives opaque pixels.
    Masks masks{Channel(h->masks[0], true), Channel(h->masks[1], true), Channel(h->masks[2], true), Channel(h->masks[3], true)};
    // A 32-bit BI_RGB file whose alpha bytes are all zero is read as opaque, because its alpha
    // mask becomes zero.
    if (h->bits == 32 && h->compression == biRgb && !bmpAlphaIsUsed(file, *h)) masks.a = Channel(0);
    Canvas canvas(h->width, h->height, window);
    const bool rle = h->compression == biRle8 || h->compression == biRle4;
    if (!(rle ? bmpRle(file, canvas, *h) : bmpRows(file, canvas, *h, masks))) return {};
    return canvas.finish();
}

Image decodeTga(const File& file, ImageWindow window) {
    const auto h = tgaHeader(file);
    if (!h) return {};
    Canvas canvas(h->width, h->height, window);
    if (!(h->rle ? tgaRle(file, canvas, *h) : tgaRows(file, canvas, *h))) return {};
    return canvas.finish();
}

Image decodePnm(const File& file, ImageWindow window) {
    Stream in(file);
    std::uint8_t magic[2];
    if (!in.readExactly(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return {};
    const int kind = magic[1] - '0';  // 1 and 4 bits, 2 and 5 grey, 3 and 6 colour; 1 to 3 written as text
    const bool bitmap = kind == 1 || kind == 4, text = kind <= 3;
    const std::int64_t width = pnmNumber(in), height = pnmNumber(in), maxval = bitmap ? 1 : pnmNumber(in);
    if (width < 0 || height < 0 || maxval < 1 || maxval > 65535 || !acceptable(std::uint64_t(width), std::uint64_t(height)))
        return {};
    // P4 to P6 need exactly one white space byte after the header. In the text forms, pnmNumber
    // skips it.
    if (!text && !isSpace(in.byte())) return {};  // exactly one white space byte ends the header

    const auto w = std::uint32_t(width), h = std::uint32_t(height), max = std::uint32_t(maxval);
    const std::uint32_t channels = kind == 3 || kind == 6 ? 3 : 1;
    // A maxval above 255 means 2-byte big-endian samples.
    const std::uint32_t sampleBytes = max > 255 ? 2 : 1;
    // P4 rows pack 8 pixels per byte and are padded to a whole byte, so a width of 10 takes 2
    // bytes.
    const std::uint64_t stride = bitmap ? (std::uint64_t(w) + 7) / 8 : std::uint64_t(w) * channels * sampleBytes;
    const std::uint64_t rasterAt = in.position();
    Canvas canvas(w, h, window);
    // Text rows are parsed whole, as they come; binary rows are read where they lie.
    std::vector<std::uint32_t> parsed(text ? std::size_t(w) * channels : 0);
    std::vector<std::uint8_t> raw(text ? 0 : stride);
    bool bad = false;
    const auto sample = [&](std::size_t i) -> std::uint32_t {
        // A P4 bit is read with the first pixel in the highest bit. A 1 means black.
        const std::uint32_t v = text ? parsed[i]
                                : bitmap ? (raw[i / 8] >> (7 - i % 8)) & 1
                                : sampleBytes == 2 ? be16(raw.data() + i * 2)
                                                   : raw[i];
        // A sample above maxval marks the picture bad. The row is still filled, and the check
        // follows it.
        bad = bad || v > max;
        return v;
    };
    const auto pixel = [&](std::uint32_t x) -> Color32 {
        const std::size_t i = std::size_t(x) * channels;
        if (bitmap) {
            // In PBM, 1 is black and 0 is white.
            const std::uint8_t v = sample(i) ? 0 : 255;  // 1 is black
            return {v, v, v, 255};
        }
        if (channels == 1) {
            const std::uint8_t v = scaleTo8(sample(i), max);
            return {v, v, v, 255};
        }
        return {scaleTo8(sample(i), max), scaleTo8(sample(i + 1), max), scaleTo8(sample(i + 2), max), 255};
    };
    // Text rows have no fixed offsets, so every row up to the window's last row is parsed in
    // order. Binary rows are read only for row 0 and the window.
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (text) {
            for (auto& v : parsed) {
                // In P1 each pixel is read as one digit. Any value that is missing or above maxval
                // stops the decode.
                const std::int64_t n = pnmNumber(in, bitmap);
                if (n < 0 || n > max) return {};
                v = std::uint32_t(n);
            }
        } else if (!canvas.wants(y)) {
            // This is reached only for rows between 0 and the window's top. The loop's ++ then
            // lands on `top`.
            y = canvas.top() - 1;  // straight on to the window's first row
            continue;
        } else if (!file.readAt(rasterAt + y * stride, raw.data(), raw.size())) {
            return {};
        }
        canvas.fill(y, pixel);
        if (bad) return {};
    }
    return canvas.finish();
}

}  // namespace s3d::picture
