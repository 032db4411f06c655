// TGA: colour-mapped, true-colour and grey, raw or RLE; 8, 15, 16, 24 and 32 bits; any origin corner.
#include <algorithm>
#include <optional>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {


// The header values the row readers need: bytes is the pixel size in whole bytes, dataAt the file
// offset of the first pixel, and palette the colour map already turned into colours, its first
// entry standing for index paletteFirst.
struct TgaHeader {
    std::uint32_t width = 0, height = 0, bytes = 0;
    int type = 0;  // 1 colour-mapped, 2 true-colour, 3 grey
    bool rle = false, fromTop = false, fromRight = false;
    std::uint64_t dataAt = 0;
    std::uint32_t paletteFirst = 0;
    std::vector<Color32> palette;
};

// 15- and 16-bit pixels are opaque: most files leave the attribute bit unset or meaningless.
Color32 tgaColour(const std::uint8_t* p, std::uint32_t bytes) {
    // Stored channel order is blue first: 1 byte is grey, 2 bytes a packed 5-5-5 pixel, 3 bytes
    // BGR, and any other size is read as BGRA.
    switch (bytes) {
        case 1: return {p[0], p[0], p[0], 255};
        case 2: {
            const std::uint32_t v = le16(p), r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
            // Each 5-bit channel is widened by repeating its top bits, so 31 gives 248|7 = 255 and
            // 16 gives 128|4 = 132, and full scale reaches 255.
            return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 3 | g >> 2), std::uint8_t(b << 3 | b >> 2), 255};
        }
        case 3: return {p[2], p[1], p[0], 255};
        default: return {p[2], p[1], p[0], p[3]};
    }
}

// Checks the 18-byte header and, for a colour-mapped file, reads its map; any unsupported
// combination gives nullopt, never a partial header.
std::optional<TgaHeader> tgaHeader(const File& file, const PictureLimits& limits) {
    std::uint8_t h[18];
    if (!file.readAt(0, h, sizeof h)) return std::nullopt;
    TgaHeader out;
    // Bit 3 of the image type marks RLE, so type 9 becomes colour-mapped with rle set, 10
    // true-colour and 11 grey.
    out.type = h[2] & ~8;
    out.rle = h[2] & 8;
    const bool mapped = out.type == 1;
    const std::uint32_t bits = h[16];
    if (out.type < 1 || out.type > 3 || h[1] > 1 || (h[17] & 0xC0)) return std::nullopt;  // 0xC0: interleaving
    if ((mapped && (h[1] != 1 || bits != 8)) || (out.type == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
        (out.type == 3 && bits != 8))
        return std::nullopt;
    // Bytes per pixel round up: 15 and 16 bits give 2, 24 gives 3 and 32 gives 4.
    out.width = le16(h + 12), out.height = le16(h + 14), out.bytes = (bits + 7) / 8;
    out.fromTop = h[17] & 0x20, out.fromRight = h[17] & 0x10;
    if (!acceptable(out.width, out.height, limits)) return std::nullopt;
    // A map is counted whenever the map-type byte is 1, so even a true-colour file's map is
    // stepped over in dataAt although it is not read.
    const std::uint32_t entryBits = h[7], entries = h[1] ? le16(h + 5) : 0, entryBytes = (entryBits + 7) / 8;
    const std::uint64_t paletteAt = 18 + std::uint64_t(h[0]);
    out.dataAt = paletteAt + std::uint64_t(entries) * entryBytes;
    if (mapped) {
        if (entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return std::nullopt;
        std::vector<std::uint8_t> raw(std::size_t(entries) * entryBytes);
        if (!file.readAt(paletteAt, raw.data(), raw.size())) return std::nullopt;
        for (std::uint32_t i = 0; i < entries; ++i) out.palette.push_back(tgaColour(raw.data() + i * entryBytes, entryBytes));
        out.paletteFirst = le16(h + 3);
    }
    return out;
}

// Takes file row `fileRow` (raw pixel values) into the canvas; false on a colour index outside the map.
bool tgaRow(Canvas& canvas, const TgaHeader& h, std::uint32_t fileRow, const std::uint8_t* row) {
    // A bottom-up file puts file row 0 on the canvas's last row: with height 4, file row 0 lands
    // on y 3.
    const std::uint32_t y = h.fromTop ? fileRow : h.height - 1 - fileRow;
    bool bad = false;
    const auto colour = [&](std::uint32_t x) {
        const std::uint8_t* p = row + std::size_t(h.fromRight ? h.width - 1 - x : x) * h.bytes;
        if (h.type != 1) return tgaColour(p, h.bytes);
        // The min keeps the unsigned subtraction from wrapping when the value lies below the map's
        // first index; that case is then caught by the test below.
        const std::uint32_t index = p[0] - std::min<std::uint32_t>(p[0], h.paletteFirst);
        if (p[0] < h.paletteFirst || index >= h.palette.size()) {
            bad = true;
            // A default colour lets fill finish the row; the false return is what stops the
            // decode.
            return Color32{};
        }
        return h.palette[index];
    };
    canvas.fill(y, colour);
    return !bad;
}

// Uncompressed rows sit at fixed offsets, so only the rows the canvas wants are read, each from
// its own offset, in the order nextWanted gives.
bool tgaRows(const File& file, Canvas& canvas, const TgaHeader& h) {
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
    const auto needed = [&](std::uint32_t fileRow) { return canvas.wants(h.fromTop ? fileRow : h.height - 1 - fileRow); };
    // Top-down, the walk can stop at the last wanted canvas row; bottom-up, the wanted rows are
    // the file's last ones, so every row to the end is walked.
    const std::uint32_t lastFileRow = h.fromTop ? canvas.lastRow() : h.height - 1;
    std::uint32_t fileRow = 0, x = 0;
    bool keep = needed(0);
    while (fileRow <= lastFileRow) {
        const int header = in.byte();
        if (header < 0) return false;
        // The low seven bits hold the count minus one: header 0x83 is four copies of one pixel,
        // 0x03 four literal pixels.
        std::uint32_t count = std::uint32_t(header & 0x7F) + 1;
        const bool repeated = header & 0x80;
        std::uint8_t value[4];
        if (repeated && !in.readExactly(value, bytes)) return false;
        while (count > 0 && fileRow <= lastFileRow) {
            // A packet is split at the row's end, and the rest carries on into the next row.
            const std::uint32_t k = std::min(count, h.width - x);
            if (keep && repeated) {
                for (std::uint32_t i = 0; i < k; ++i) std::copy_n(value, bytes, row.data() + std::size_t(x + i) * bytes);
            } else if (keep) {
                if (!in.readExactly(row.data() + std::size_t(x) * bytes, std::size_t(k) * bytes)) return false;
            } else if (!repeated) {
                in.skip(std::uint64_t(k) * bytes);
            }
            x += k, count -= k;
            if (x == h.width) {
                if (keep && !tgaRow(canvas, h, fileRow, row.data())) return false;
                ++fileRow, x = 0;
                // Checking fileRow against height first keeps the flipped row index from wrapping
                // once the walk passes the last file row.
                keep = fileRow < h.height && needed(fileRow);
            }
        }
    }
    return true;
}

}  // namespace

// A header failure or a failed row gives an empty Image; otherwise the canvas, sized by the header
// and limited to the window, is finished.
Image decodeTga(const File& file, ImageWindow window, const PictureLimits& limits) {
    const auto h = tgaHeader(file, limits);
    if (!h) return {};
    Canvas canvas(h->width, h->height, window);
    if (!(h->rle ? tgaRle(file, canvas, *h) : tgaRows(file, canvas, *h))) return {};
    return canvas.finish();
}

}  // namespace s3d::picture
