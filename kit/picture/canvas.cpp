// The file read at offsets and through a buffer, and the canvas that takes the window and the corner from the decoders.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {


// Repeats pread until n bytes arrive or the file size is reached, retrying on EINTR and stopping
// on an error or a zero read; the result can be short, and 0 at or past the end.
std::size_t File::readSome(std::uint64_t offset, void* into, std::size_t n) const {
    std::size_t got = 0;
    while (got < n && offset + got < size_) {
        const ssize_t r = pread(fd_, static_cast<std::uint8_t*>(into) + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += std::size_t(r);
    }
    return got;
}

// SEEK_DATA's answer clamped into [offset, size_]; ENXIO, only a hole to the end, gives size_, and
// other errors give offset, so its bytes get read.
std::uint64_t File::dataFrom(std::uint64_t offset) const {
    if (offset >= size_) return size_;
    const off_t at = lseek(fd_, off_t(offset), SEEK_DATA);
    if (at < 0) return errno == ENXIO ? size_ : offset;
    return std::max(offset, std::min(std::uint64_t(at), size_));
}

Bytes Stream::peek() {
    // Refills only once the buffer is used up; an empty result means end of file.
    if (next_ == end_) {
        next_ = 0;
        end_ = file_.readSome(position_, buffer_.data(), buffer_.size());
    }
    return {buffer_.data() + next_, end_ - next_};
}

std::size_t Stream::read(void* into, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const Bytes b = peek();
        if (b.empty()) break;
        const std::size_t k = std::min(b.size(), n - got);
        std::memcpy(static_cast<std::uint8_t*>(into) + got, b.data(), k);
        consume(k);
        got += k;
    }
    return got;
}

void Stream::seek(std::uint64_t at) {
    // A forward seek within the buffered bytes just advances; any other drops the buffer so the
    // next peek reads at the new position.
    if (at >= position_ && at - position_ <= end_ - next_) {
        next_ += std::size_t(at - position_);
    } else {
        next_ = end_ = 0;
    }
    position_ = at;
}

// The window is clamped to 1 through the image size and centred: width 10 with window 4 gives left
// 3.
Canvas::Canvas(std::uint32_t width, std::uint32_t height, ImageWindow window) {
    const auto columns = std::min<std::uint32_t>(width, std::uint32_t(std::max(window.width, 1)));
    const auto rows = std::min<std::uint32_t>(height, std::uint32_t(std::max(window.height, 1)));
    image_.width = std::int32_t(width);
    image_.height = std::int32_t(height);
    image_.columns = std::int32_t(columns);
    image_.rows = std::int32_t(rows);
    image_.left = std::int32_t((width - columns) / 2);
    image_.top = std::int32_t((height - rows) / 2);
    image_.pixels.resize(std::size_t(columns) * rows);
    filled_.resize(rows);
}

void Canvas::put(std::uint32_t y, const Color32* row) {
    // Row 0 holds the top-left pixel, kept even when outside the window.
    if (y == 0) setTopLeft(row[0]);
    if (Color32* out = windowRow(y)) {
        std::memcpy(out, row + left(), std::size_t(columns()) * sizeof(Color32));
        written(y);
    }
}

Image Canvas::finish() {
    if (!cornerSet_ || std::find(filled_.begin(), filled_.end(), 0) != filled_.end()) return {};
    return std::move(image_);
}

}  // namespace s3d::picture
