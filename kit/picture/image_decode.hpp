#pragma once

// What the picture decoders share: the file read in pieces, the limits checked before anything is allocated, and
// the caller's window, filled as the rows go by.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kit/picture/image.hpp"

namespace s3d::picture {

inline bool acceptable(std::uint64_t width, std::uint64_t height, const PictureLimits& limits) {
    return width > 0 && height > 0 && width <= limits.width && height <= limits.pixels && width * height <= limits.pixels;
}

using Bytes = std::span<const std::uint8_t>;

// A C library's release function as a deleter.
template <class T, auto Free>
struct Freeing {
    void operator()(T* p) const { Free(p); }
};

constexpr std::uint32_t le16(const std::uint8_t* b) { return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8; }
constexpr std::uint32_t le32(const std::uint8_t* b) { return le16(b) | le16(b + 2) << 16; }
constexpr std::uint32_t be16(const std::uint8_t* b) { return std::uint32_t(b[0]) << 8 | std::uint32_t(b[1]); }
constexpr std::uint32_t be32(const std::uint8_t* b) { return be16(b) << 16 | be16(b + 2); }

// v of 0..max as 0..255, rounded.
inline std::uint8_t scaleTo8(std::uint32_t v, std::uint32_t max) {
    return std::uint8_t((std::uint64_t(v) * 255 + max / 2) / max);
}

// One channel of a pixel packed in 16 or 32 bits, as 8 bits: rounded (DDS), or with its bits repeated down to the
// eighth as BMP readers have always done (5 becomes 0x29, not 0x2A).
class Channel {
public:
    explicit Channel(std::uint32_t mask, bool repeatBits = false) : mask_(mask), repeat_(repeatBits) {
        if (!mask) return;
        shift_ = std::countr_zero(mask);
        max_ = mask >> shift_;
        bits_ = std::bit_width(max_);
    }
    std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
        if (!mask_) return absent;
        const std::uint32_t v = (pixel & mask_) >> shift_;
        if (!repeat_ || max_ != (std::uint64_t(1) << bits_) - 1) return scaleTo8(v, max_);
        if (bits_ >= 8) return std::uint8_t(v >> (bits_ - 8));
        std::uint32_t out = 0;
        for (int filled = 0; filled < 8; filled += bits_) out = out << bits_ | v;
        return std::uint8_t(out >> (((8 + bits_ - 1) / bits_) * bits_ - 8));
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0, bits_ = 0;
    std::uint32_t max_ = 0;
    bool repeat_ = false;
};

struct Masks {
    Channel r, g, b, a;
    Color32 operator()(std::uint32_t v) const { return {r(v, 0), g(v, 0), b(v, 0), a(v, 255)}; }
};

// An open regular file, read at offsets so that no decoder holds more of it than it is working on.
class File {
public:
    File(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    // As many of the n bytes at `offset` as the file has.
    std::size_t readSome(std::uint64_t offset, void* into, std::size_t n) const;
    bool readAt(std::uint64_t offset, void* into, std::size_t n) const { return readSome(offset, into, n) == n; }
    // The first byte from `offset` on that is not in a hole of the file (holes read as zeros); the size when all is.
    std::uint64_t dataFrom(std::uint64_t offset) const;

private:
    int fd_;
    std::uint64_t size_;
};

// The file from a position on, through a buffer.
class Stream {
public:
    // The buffer is made here: reading, called back from inside the C libraries, must not allocate, since an
    // exception thrown there would leave the library's own allocations behind.
    explicit Stream(const File& file, std::uint64_t at = 0) : file_(file), position_(at), buffer_(std::size_t(1) << 16) {}
    // The bytes buffered from the position on, refilled when none are left; empty at the end of the file.
    Bytes peek();
    void consume(std::size_t n) { next_ += n, position_ += n; }
    std::size_t read(void* into, std::size_t n);
    bool readExactly(void* into, std::size_t n) { return read(into, n) == n; }
    int byte() {  // -1 at the end
        if (next_ == end_ && peek().empty()) return -1;
        ++position_;
        return buffer_[next_++];
    }
    void seek(std::uint64_t at);
    void skip(std::uint64_t n) { seek(position_ + n); }
    std::uint64_t position() const { return position_; }

private:
    const File& file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> buffer_;
    std::size_t next_ = 0, end_ = 0;
};

// The window of the caller and the top-left pixel, filled by a decoder that meets the picture's rows in any order.
class Canvas {
public:
    Canvas(std::uint32_t width, std::uint32_t height, ImageWindow window);

    std::uint32_t width() const { return std::uint32_t(image_.width); }
    std::uint32_t left() const { return std::uint32_t(image_.left); }
    std::uint32_t top() const { return std::uint32_t(image_.top); }
    std::uint32_t columns() const { return std::uint32_t(image_.columns); }
    std::uint32_t rows() const { return std::uint32_t(image_.rows); }
    std::uint32_t lastRow() const { return top() + rows() - 1; }  // the last row anything is needed from
    bool inWindow(std::uint32_t y) const { return y >= top() && y - top() < rows(); }
    bool wants(std::uint32_t y) const { return y == 0 || inWindow(y); }
    // The wanted row after y: row 0, then the window's rows.
    std::uint32_t nextWanted(std::uint32_t y) const { return y == 0 ? std::max(top(), 1u) : y + 1; }

    // The window's part of row y, `columns` pixels, to be written by the decoder; null outside the window. The row
    // counts as given once `written` is called for it.
    Color32* windowRow(std::uint32_t y) {
        return inWindow(y) ? &image_.pixels[std::size_t(y - top()) * columns()] : nullptr;
    }
    void written(std::uint32_t y) { filled_[y - top()] = 1; }
    void setTopLeft(Color32 c) {
        image_.topLeft = c;
        cornerSet_ = true;
    }
    // Row y of the picture as `width` pixels; only what the window and the corner need is taken.
    void put(std::uint32_t y, const Color32* row);
    // Row y through pixel(x), asked only for the columns the window and the corner need.
    template <class Pixel>
    void fill(std::uint32_t y, Pixel&& pixel) {
        if (y == 0) setTopLeft(pixel(0));
        if (Color32* out = windowRow(y)) {
            for (std::uint32_t x = 0; x < columns(); ++x) out[x] = pixel(left() + x);
            written(y);
        }
    }

    // The result: empty unless the corner and every row of the window were given.
    Image finish();

private:
    Image image_;
    std::vector<std::uint8_t> filled_;
    bool cornerSet_ = false;
};

// The decoders, each of one format; empty on anything it does not read or that passes a limit.
Image decodePng(const File&, ImageWindow, const PictureLimits&);
Image decodeJpeg(const File&, ImageWindow, const PictureLimits&);
Image decodeGif(const File&, ImageWindow, const PictureLimits&);
Image decodeTiff(const File&, ImageWindow, const PictureLimits&);
Image decodeWebp(const File&, ImageWindow, const PictureLimits&);
Image decodeJpeg2000(const File&, ImageWindow, const PictureLimits&, bool jp2);
Image decodeDds(const File&, ImageWindow, const PictureLimits&);
Image decodeBmp(const File&, ImageWindow, const PictureLimits&);
Image decodeTga(const File&, ImageWindow, const PictureLimits&);
Image decodePnm(const File&, ImageWindow, const PictureLimits&);

}  // namespace s3d::picture
