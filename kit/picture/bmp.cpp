// BMP: every bit depth, BI_RGB, RLE4, RLE8 and bit fields, rows from the bottom or the top. Uncompressed rows are read
// where they lie, RLE rows walked in file order.
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {


// Compression codes as stored in the info header; any other value fails the check in bmpHeader.
constexpr std::uint32_t biRgb = 0, biRle8 = 1, biRle4 = 2, biBitfields = 3, biAlphaBitfields = 6;

// Parsed header: height is kept positive with its sign moved into topDown, dataAt is the pixel
// data offset from the start of the file, palette entries are opaque, and masks run red, green,
// blue, alpha as decodeBmp hands them to Masks.
struct BmpHeader {
    std::uint32_t width = 0, height = 0, bits = 0, compression = biRgb;
    bool topDown = false;
    std::uint64_t dataAt = 0;
    std::vector<Color32> palette;
    std::uint32_t masks[4] = {};
};

std::optional<BmpHeader> bmpHeader(const File& file, const PictureLimits& limits) {
    // Room for the 14-byte file header, the largest 124-byte info header and the 16 bytes of masks
    // that can follow a 40-byte one.
    std::uint8_t h[14 + 124 + 16] = {};
    const std::size_t got = file.readSome(0, h, sizeof h);
    // Twenty-six bytes are enough for the 12-byte core header, whose bit count sits at 24.
    if (got < 26) return std::nullopt;
    BmpHeader out;
    out.dataAt = le32(h + 10);
    const std::uint32_t size = le32(h + 14);
    std::int64_t width, height;
    std::size_t paletteEntry = 4;
    // Core header: unsigned 16-bit dimensions, no compression field and three-byte palette
    // entries.
    if (size == 12) {
        width = le16(h + 18), height = le16(h + 20), out.bits = le16(h + 24);
        paletteEntry = 3;
    } else if (size >= 40 && got >= 54) {
        // Dimensions are signed 32-bit here; int64 keeps the negation below from overflowing.
        width = std::int32_t(le32(h + 18)), height = std::int32_t(le32(h + 22));
        out.bits = le16(h + 28), out.compression = le32(h + 30);
    } else {
        return std::nullopt;
    }
    // A negative height marks rows stored top first: -100 gives topDown with height 100.
    out.topDown = height < 0;
    height = height < 0 ? -height : height;
    if (width <= 0 || !acceptable(std::uint64_t(width), std::uint64_t(height), limits)) return std::nullopt;
    out.width = std::uint32_t(width), out.height = std::uint32_t(height);

    const std::uint32_t c = out.compression, bits = out.bits;
    const bool indexed = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    // RLE data is accepted only bottom-up, and bit fields only at 16 or 32 bits.
    const bool valid = (c == biRgb && (indexed || bits == 16 || bits == 24 || bits == 32)) ||
                       (c == biRle8 && bits == 8 && !out.topDown) || (c == biRle4 && bits == 4 && !out.topDown) ||
                       ((c == biBitfields || c == biAlphaBitfields) && (bits == 16 || bits == 32));
    if (!valid) return std::nullopt;

    // The palette follows the info header, pushed back by the masks when they trail a 40-byte
    // header.
    std::uint64_t paletteAt = 14 + std::uint64_t(size);
    if (c == biBitfields || c == biAlphaBitfields) {
        // In a 40-byte header the masks follow it; later headers hold them, the alpha mask from the 56-byte one on.
        const std::size_t count = size == 40 ? (c == biAlphaBitfields ? 4 : 3) : size >= 56 ? 4 : 3;
        if (size == 40) paletteAt += count * 4;
        // The masks start at byte 54 and must lie within the bytes read above.
        if (got < 54 + count * 4) return std::nullopt;
        for (std::size_t i = 0; i < count; ++i) out.masks[i] = le32(h + 54 + i * 4);
    } else if (bits == 16) {
        // BI_RGB defaults: 16 bits as 5-5-5 with the top bit unused, 32 bits as blue, green, red,
        // alpha bytes; decodeBmp drops the alpha mask if every fourth byte is zero.
        out.masks[0] = 0x7C00, out.masks[1] = 0x03E0, out.masks[2] = 0x001F;
    } else if (bits == 32) {
        out.masks[0] = 0xFF0000, out.masks[1] = 0xFF00, out.masks[2] = 0xFF, out.masks[3] = 0xFF000000;
    }
    if (indexed) {
        // The colours-used count at offset 46; the core header has none.
        const std::uint32_t used = size >= 40 ? le32(h + 46) : 0;
        // Zero, or more than the depth allows, means a full table: 4 bits with 0 or 20 gives 16
        // entries, with 5 gives 5, and larger indices then fail in bmpPixel.
        const std::uint32_t entries = used == 0 || used > (1u << bits) ? 1u << bits : used;
        std::vector<std::uint8_t> raw(entries * paletteEntry);
        if (!file.readAt(paletteAt, raw.data(), raw.size())) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) {
            const std::uint8_t* p = raw.data() + i * paletteEntry;
            // Entries are stored blue, green, red; a fourth byte is skipped.
            out.palette.push_back({p[2], p[1], p[0], 255});
        }
    }
    return out;
}

// A 32-bit BI_RGB file whose fourth bytes are all zero means them as padding, not as transparency. That takes every
// pixel's fourth byte, so they are looked at eight bytes at a time, a GiB in a fraction of a second once cached, and
// the file's holes, zeros all, are passed over.
bool bmpAlphaIsUsed(const File& file, const BmpHeader& h) {
    // Bytes of 32-bit pixel data; such rows need no padding.
    const std::uint64_t total = std::uint64_t(h.width) * h.height * 4;
    // Selects the fourth byte of each of the two pixels packed into one 64-bit word, whatever the
    // native byte order.
    constexpr std::uint64_t alphas = std::endian::native == std::endian::little ? 0xFF000000FF000000 : 0x000000FF000000FF;
    // A one-MiB buffer of 2^17 words.
    std::vector<std::uint64_t> chunk(std::size_t(1) << 17);
    for (std::uint64_t at = 0; at < total;) {
        // The first offset at or after this one that holds data; the file size when only a hole
        // remains.
        const std::uint64_t data = file.dataFrom(h.dataAt + at);
        if (data >= file.size()) break;
        // Jump over a hole, rounding down to a multiple of 8 from the data start so words stay
        // aligned to pixel pairs: dataAt 54 with data at 4150 moves at to 4096.
        if (const std::uint64_t next = (data - h.dataAt) / 8 * 8; next > at) {
            at = next;
            continue;
        }
        const auto want = std::size_t(std::min<std::uint64_t>(chunk.size() * 8, total - at));
        const std::size_t n = file.readSome(h.dataAt + at, chunk.data(), want);
        // Zero the rest of a partial last word so bytes left from the previous chunk are not
        // tested: n 13 clears 3 bytes and tests 2 words.
        std::memset(reinterpret_cast<std::uint8_t*>(chunk.data()) + n, 0, (8 - n % 8) % 8);
        std::uint64_t any = 0;
        for (std::size_t i = 0; i < (n + 7) / 8; ++i) any |= chunk[i];
        if (any & alphas) return true;
        // The file ended early; the missing bytes count as zero.
        if (n < want) break;
        at += n;
    }
    return false;
}

// Indexed pixels are packed from the high bits down: 4 bits at x 3 is bit 12, byte 1, shift 0, the
// low nibble; 1 bit at x 10 is byte 1, shift 5.
Color32 bmpPixel(const BmpHeader& h, const Masks& masks, const std::uint8_t* row, std::uint32_t x, bool& bad) {
    switch (h.bits) {
        case 24: return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255};
        case 16: return masks(le16(row + x * 2));
        case 32: return masks(le32(row + x * 4));
        default: {
            const std::uint32_t bit = x * h.bits;
            const std::uint32_t index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
            // An index past a short palette sets bad for the caller and yields an empty colour.
            if (index >= h.palette.size()) {
                bad = true;
                return {};
            }
            return h.palette[index];
        }
    }
}

bool bmpRows(const File& file, Canvas& canvas, const BmpHeader& h, const Masks& masks) {
    // Rows are padded to 4 bytes: width 5 at 24 bits gives (120 + 31) / 32 * 4 = 16.
    const std::uint64_t stride = (std::uint64_t(h.width) * h.bits + 31) / 32 * 4;
    std::vector<std::uint8_t> row(stride);
    bool bad = false;
    // Only the rows the canvas asks for are visited, each read at its own offset.
    for (std::uint32_t y = 0; y <= canvas.lastRow(); y = canvas.nextWanted(y)) {
        // Bottom-up files store canvas row 0 as their last row.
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
    // One file row of palette indices, reset to 0 after each row so pixels that nothing sets take
    // entry 0.
    std::vector<std::uint8_t> indices(h.width, 0);
    std::uint32_t fileRow = 0, x = 0;
    // Ends the current file row, filling its canvas row if wanted; every row is passed through,
    // because the stream can only be walked in order.
    const auto endRow = [&]() {
        const std::uint32_t y = h.height - 1 - fileRow;
        bool bad = false;
        if (canvas.wants(y)) {
            const auto colour = [&](std::uint32_t column) {
                // Once an index is bad, every later column gets an empty colour and the row fails.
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
        const int count = in.byte(), value = in.byte();
        // A negative value means the data ran out.
        if (value < 0) return false;
        if (count > 0) {
            // Encoded run: RLE4 alternates high and low nibble, so count 5 with 0x12 gives
            // 1,2,1,2,1; pixels past the width are dropped.
            for (int i = 0; i < count && x < h.width; ++i, ++x)
                indices[x] = std::uint8_t(four ? (i % 2 ? value & 15 : value >> 4) : value);
        } else if (value == 0) {
            if (!endRow()) return false;
            x = 0;
        } else if (value == 1) {
            // End of bitmap: every remaining row is emitted with what it holds.
            while (fileRow < h.height)
                if (!endRow()) return false;
        } else if (value == 2) {
            // Delta: dy rows are ended, then x moves right by dx and keeps that column in the new
            // row.
            const int dx = in.byte(), dy = in.byte();
            if (dy < 0) return false;
            for (int i = 0; i < dy && fileRow < h.height; ++i)
                if (!endRow()) return false;
            x += std::uint32_t(dx);
        } else {
            // Absolute run of value pixels, padded to an even byte count: RLE4 with 5 pixels reads
            // 4 bytes, RLE8 with 3 reads 4; at most 256 fits literal.
            const std::size_t bytes = four ? (std::size_t(value) + 1) / 2 : std::size_t(value);
            std::uint8_t literal[256];
            if (!in.readExactly(literal, bytes + bytes % 2)) return false;
            for (int i = 0; i < value && x < h.width; ++i, ++x)
                indices[x] = four ? std::uint8_t(i % 2 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i];
        }
    }
    return true;
}

}  // namespace

Image decodeBmp(const File& file, ImageWindow window, const PictureLimits& limits) {
    const auto h = bmpHeader(file, limits);
    if (!h) return {};
    Masks masks{Channel(h->masks[0], true), Channel(h->masks[1], true), Channel(h->masks[2], true), Channel(h->masks[3], true)};
    // With no nonzero fourth byte the alpha channel is replaced by Channel(0).
    if (h->bits == 32 && h->compression == biRgb && !bmpAlphaIsUsed(file, *h)) masks.a = Channel(0);
    Canvas canvas(h->width, h->height, window);
    const bool rle = h->compression == biRle8 || h->compression == biRle4;
    if (!(rle ? bmpRle(file, canvas, *h) : bmpRows(file, canvas, *h, masks))) return {};
    // Fails unless the corner and every window row were set.
    return canvas.finish();
}

}  // namespace s3d::picture
