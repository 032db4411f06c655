#include "kit/picture/image.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "kit/core/binary_reader.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/picture/image_decode.hpp"

namespace s3d {

namespace picture {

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

Bytes Stream::peek() {
    if (next_ == end_) {
        if (buffer_.empty()) buffer_.resize(std::size_t(1) << 16);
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
    if (at >= position_ && at - position_ <= end_ - next_) {
        next_ += std::size_t(at - position_);
    } else {
        next_ = end_ = 0;
    }
    position_ = at;
}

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

}  // namespace picture

namespace {

using namespace picture;

enum class Format { unknown, png, jpeg, bmp, gif, webp, tiff, jp2, j2k, dds, ppm, tga };

bool startsWith(Bytes b, std::string_view prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

Format detect(Bytes b, const String& path) {
    using namespace std::string_view_literals;
    if (startsWith(b, "\x89PNG\r\n\x1A\n"sv)) return Format::png;
    if (startsWith(b, "\xFF\xD8\xFF"sv)) return Format::jpeg;
    if (startsWith(b, "BM"sv)) return Format::bmp;
    if (startsWith(b, "GIF87a"sv) || startsWith(b, "GIF89a"sv)) return Format::gif;
    if (startsWith(b, "RIFF"sv) && startsWith(b, "WEBP"sv, 8)) return Format::webp;
    if (startsWith(b, "II\x2A\0"sv) || startsWith(b, "MM\0\x2A"sv)) return Format::tiff;
    if (startsWith(b, "\0\0\0\x0CjP  \r\n\x87\n"sv)) return Format::jp2;
    if (startsWith(b, "\xFF\x4F\xFF\x51"sv)) return Format::j2k;
    if (startsWith(b, "DDS "sv)) return Format::dds;
    const String ext = fileExtension(path);
    if (ext == u"ppm") return Format::ppm;
    if (ext == u"tga") return Format::tga;
    return Format::unknown;
}

Image decode(const File& file, Format format, ImageWindow window) {
    switch (format) {
        case Format::png: return decodePng(file, window);
        case Format::jpeg: return decodeJpeg(file, window);
        case Format::bmp: return decodeBmp(file, window);
        case Format::gif: return decodeGif(file, window);
        case Format::webp: return decodeWebp(file, window);
        case Format::tiff: return decodeTiff(file, window);
        case Format::jp2: return decodeJpeg2000(file, window, true);
        case Format::j2k: return decodeJpeg2000(file, window, false);
        case Format::dds: return decodeDds(file, window);
        case Format::ppm: return decodePnm(file, window);
        case Format::tga: return decodeTga(file, window);
        case Format::unknown: break;
    }
    return {};
}

}  // namespace

Image loadImage(const String& path, ImageWindow window) {
    std::uint64_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0) return {};
    const File file(fd, size);
    std::uint8_t head[16] = {};
    const std::size_t n = file.readSome(0, head, sizeof head);
    Image image = decode(file, detect({head, n}, path), window);
    close(fd);
    return image;
}

}  // namespace s3d
