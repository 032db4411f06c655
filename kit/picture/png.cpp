// PNG through libspng, row by row: the rows above the window are decoded and dropped, none below it are.
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

int readPng(spng_ctx*, void* user, void* into, std::size_t n) {
    return static_cast<Stream*>(user)->readExactly(into, n) ? 0 : SPNG_IO_EOF;
}

// Adam7: the first column and the column step of each pass, and the same of its rows.
constexpr std::uint32_t adam7Start[7] = {0, 4, 0, 2, 0, 1, 0}, adam7Step[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr std::uint32_t adam7Row[7] = {0, 0, 4, 0, 2, 0, 1}, adam7RowStep[7] = {8, 8, 8, 4, 4, 2, 2};

// The bytes inflated and unfiltered until row `lastRow` is given: every row above it, and of an interlaced picture
// the first six passes whole.
std::uint64_t pngWork(const spng_ihdr& h, std::uint32_t lastRow) {
    const std::uint32_t channels = h.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                   : h.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                   : h.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                     : 1;
    const auto rowBytes = [&](std::uint64_t columns) { return (columns * channels * h.bit_depth + 7) / 8 + 1; };
    if (h.interlace_method == SPNG_INTERLACE_NONE) return (std::uint64_t(lastRow) + 1) * rowBytes(h.width);
    std::uint64_t work = 0;
    for (int pass = 0; pass < 7; ++pass) {
        if (h.width <= adam7Start[pass]) continue;
        const std::uint64_t end = pass == 6 ? std::min<std::uint64_t>(std::uint64_t(lastRow) + 1, h.height) : h.height;
        const std::uint64_t rows = end > adam7Row[pass] ? (end - adam7Row[pass] + adam7RowStep[pass] - 1) / adam7RowStep[pass] : 0;
        work += rows * rowBytes((h.width - adam7Start[pass] + adam7Step[pass] - 1) / adam7Step[pass]);
    }
    return work;
}

}  // namespace

Image decodePng(const File& file, ImageWindow window, const PictureLimits& limits) {
    // The stream's Adler-32 comes after its last row: when the window ends above that, decoding stops before it can
    // be checked, and computing it is a tenth of the work for nothing. The chunks' CRCs are checked all the same.
    std::uint8_t header[24];
    if (!file.readAt(0, header, sizeof header)) return {};
    const std::uint32_t rowsNeeded = std::min<std::uint32_t>(be32(header + 20), std::uint32_t(std::max(window.height, 1)));
    const bool endsEarly = (be32(header + 20) - rowsNeeded) / 2 + rowsNeeded < be32(header + 20);
    Stream in(file);
    const std::unique_ptr<spng_ctx, Freeing<spng_ctx, spng_ctx_free>> ctx(spng_ctx_new(endsEarly ? SPNG_CTX_IGNORE_ADLER32 : 0));
    if (!ctx) return {};
    spng_ctx* const c = ctx.get();
    spng_set_png_stream(c, readPng, &in);
    spng_set_image_limits(c, std::uint32_t(std::min<std::uint64_t>(limits.width, 0x7FFFFFFF)),
                          std::uint32_t(std::min<std::uint64_t>(limits.pixels, 0x7FFFFFFF)));
    spng_set_chunk_limits(c, 0x7FFFFFFF, std::size_t(8) << 20);  // text and other chunks kept in memory: 8 MiB
    spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(c, &ihdr) || !acceptable(ihdr.width, ihdr.height, limits)) return {};
    const std::uint32_t lastRow = (ihdr.height - rowsNeeded) / 2 + rowsNeeded - 1;
    if (pngWork(ihdr, lastRow) > limits.decodedBytes) return {};
    // 16-bit samples come as they are and are rounded here: the library would cut them to their high byte.
    const bool wide = ihdr.bit_depth == 16;
    if (spng_decode_image(c, nullptr, 0, wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE))
        return {};

    Canvas canvas(ihdr.width, ihdr.height, window);
    std::vector<Color32> row(std::size_t(ihdr.width) * (wide ? 2 : 1));
    const auto pixel = [&](std::uint32_t x) {
        if (!wide) return row[x];
        std::uint16_t v[4];
        std::memcpy(v, &row[std::size_t(x) * 2], sizeof v);
        return Color32{scaleTo8(v[0], 65535), scaleTo8(v[1], 65535), scaleTo8(v[2], 65535), scaleTo8(v[3], 65535)};
    };
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    for (;;) {
        spng_row_info info{};
        if (spng_get_row_info(c, &info)) return {};
        const int status = spng_decode_row(c, row.data(), row.size() * sizeof(Color32));
        if (status != 0 && status != SPNG_EOI) return {};
        const std::uint32_t y = info.row_num;
        if (!interlaced) {
            if (canvas.wants(y)) canvas.fill(y, pixel);
            if (y >= canvas.lastRow()) break;
        } else if (canvas.wants(y)) {
            // A pass writes only its own columns of the row.
            const std::uint32_t step = adam7Step[info.pass], first = adam7Start[info.pass];
            if (y == 0 && first == 0) canvas.setTopLeft(pixel(0));
            if (Color32* out = canvas.windowRow(y)) {
                std::uint32_t x = canvas.left() <= first ? first : first + (canvas.left() - first + step - 1) / step * step;
                for (; x < canvas.left() + canvas.columns(); x += step) out[x - canvas.left()] = pixel(x);
            }
        }
        if (status == SPNG_EOI || (interlaced && info.pass == 6 && y >= canvas.lastRow())) break;
    }
    if (interlaced)
        for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) canvas.written(y);
    return canvas.finish();
}

}  // namespace s3d::picture
