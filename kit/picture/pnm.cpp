// The Netpbm family: P1 to P6, every maxval from 1 to 65535, comments wherever white space may stand. Binary rows are
// read where they lie, plain-text rows parsed in file order.
#include <algorithm>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {


bool isSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The next decimal number, white space and comments before it skipped; -1 when there is no digit or the number
// passes 2^32.
std::int64_t pnmNumber(Stream& in, bool singleDigit = false) {
    int c = in.byte();
    for (;;) {
        while (isSpace(c)) c = in.byte();
        if (c != '#') break;
        while (c >= 0 && c != '\n' && c != '\r') c = in.byte();
    }
    if (c < '0' || c > '9') return -1;
    std::int64_t v = c - '0';
    if (singleDigit) return v;
    for (;;) {
        const Bytes next = in.peek();
        if (next.empty() || next[0] < '0' || next[0] > '9') break;
        v = std::min<std::int64_t>(v * 10 + (next[0] - '0'), std::int64_t(1) << 32);
        in.consume(1);
    }
    return v > 0xFFFFFFFF ? -1 : v;
}

}  // namespace

Image decodePnm(const File& file, ImageWindow window, const PictureLimits& limits) {
    Stream in(file);
    std::uint8_t magic[2];
    if (!in.readExactly(magic, 2) || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return {};
    const int kind = magic[1] - '0';  // 1 and 4 bits, 2 and 5 grey, 3 and 6 colour; 1 to 3 written as text
    const bool bitmap = kind == 1 || kind == 4, text = kind <= 3;
    const std::int64_t width = pnmNumber(in), height = pnmNumber(in), maxval = bitmap ? 1 : pnmNumber(in);
    if (width < 0 || height < 0 || maxval < 1 || maxval > 65535 || !acceptable(std::uint64_t(width), std::uint64_t(height), limits))
        return {};
    if (!text && !isSpace(in.byte())) return {};  // exactly one white space byte ends the header

    const auto w = std::uint32_t(width), h = std::uint32_t(height), max = std::uint32_t(maxval);
    const std::uint32_t channels = kind == 3 || kind == 6 ? 3 : 1;
    const std::uint32_t sampleBytes = max > 255 ? 2 : 1;
    const std::uint64_t stride = bitmap ? (std::uint64_t(w) + 7) / 8 : std::uint64_t(w) * channels * sampleBytes;
    const std::uint64_t rasterAt = in.position();
    Canvas canvas(w, h, window);
    // Text rows are parsed whole, as they come; binary rows are read where they lie.
    std::vector<std::uint32_t> parsed(text ? std::size_t(w) * channels : 0);
    std::vector<std::uint8_t> raw(text ? 0 : stride);
    bool bad = false;
    const auto sample = [&](std::size_t i) -> std::uint32_t {
        const std::uint32_t v = text ? parsed[i]
                                : bitmap ? (raw[i / 8] >> (7 - i % 8)) & 1
                                : sampleBytes == 2 ? be16(raw.data() + i * 2)
                                                   : raw[i];
        bad = bad || v > max;
        return v;
    };
    const auto pixel = [&](std::uint32_t x) -> Color32 {
        const std::size_t i = std::size_t(x) * channels;
        if (bitmap) {
            const std::uint8_t v = sample(i) ? 0 : 255;  // 1 is black
            return {v, v, v, 255};
        }
        if (channels == 1) {
            const std::uint8_t v = scaleTo8(sample(i), max);
            return {v, v, v, 255};
        }
        return {scaleTo8(sample(i), max), scaleTo8(sample(i + 1), max), scaleTo8(sample(i + 2), max), 255};
    };
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (text) {
            for (auto& v : parsed) {
                const std::int64_t n = pnmNumber(in, bitmap);
                if (n < 0 || n > max) return {};
                v = std::uint32_t(n);
            }
        } else if (!canvas.wants(y)) {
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
