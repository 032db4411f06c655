/*
 * Loads a picture by opening the path as a regular file and reading at most 16 leading bytes. It
 * then picks a decoder: the signature table is tried in order, and the extension table only when
 * no signature matches. The decoder gets the file, the window and the limits. A failed open or an
 * unknown format gives an empty Image, and OpenFile closes the descriptor after decoding.
 */
#include "kit/picture/image.hpp"

#include <unistd.h>

#include <cstring>
#include <string_view>

#include "kit/core/binary_reader.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/picture/image_decode.hpp"

namespace s3d {

namespace {

using namespace picture;

using Decoder = Image (*)(const File&, ImageWindow, const PictureLimits&);

// True selects the boxed JP2 form, whose codestream sits in a jp2c box; false selects the bare
// codestream.
Image decodeJp2(const File& file, ImageWindow window, const PictureLimits& limits) {
    return decodeJpeg2000(file, window, limits, true);
}
Image decodeJ2k(const File& file, ImageWindow window, const PictureLimits& limits) {
    return decodeJpeg2000(file, window, limits, false);
}

// Leading bytes first, in this order; the extension only when none of them match.
struct Signature {
    std::string_view bytes;
    std::size_t at;
    Decoder decoder;
};
struct Extension {
    std::u16string_view name;  // lower case
    Decoder decoder;
};

using namespace std::string_view_literals;
constexpr Signature signatures[] = {
    {"\x89PNG\r\n\x1A\n"sv, 0, decodePng},
    {"\xFF\xD8\xFF"sv, 0, decodeJpeg},
    {"BM"sv, 0, decodeBmp},
    {"GIF87a"sv, 0, decodeGif},
    {"GIF89a"sv, 0, decodeGif},
    {"WEBP"sv, 8, decodeWebp},  // after "RIFF" and its size, checked with it below
    {"II\x2A\0"sv, 0, decodeTiff},
    {"MM\0\x2A"sv, 0, decodeTiff},
    {"\0\0\0\x0CjP  \r\n\x87\n"sv, 0, decodeJp2},
    {"\xFF\x4F\xFF\x51"sv, 0, decodeJ2k},
    {"DDS "sv, 0, decodeDds},
};
constexpr Extension extensions[] = {
    {u"ppm", decodePnm}, {u"pgm", decodePnm}, {u"pbm", decodePnm}, {u"pnm", decodePnm}, {u"tga", decodeTga},
};

// False when the head is too short, so "WEBP" at offset 8 needs at least 12 bytes read.
bool startsWith(Bytes b, std::string_view prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// A signature at a non-zero offset also needs "RIFF" at the start; only WebP has one.
Decoder detect(Bytes head, const String& path) {
    for (const Signature& s : signatures)
        if (startsWith(head, s.bytes, s.at) && (s.at == 0 || startsWith(head, "RIFF"sv))) return s.decoder;
    const String ext = fileExtension(path);
    for (const Extension& e : extensions)
        if (ext == e.name) return e.decoder;
    return nullptr;
}

// The descriptor is closed on every way out of a decoder, a thrown exception included.
struct OpenFile {
    int fd;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

Image loadImage(const String& path, ImageWindow window, const PictureLimits& limits) {
    std::uint64_t size = 0;
    // The guard is built even when opening fails, which its destructor allows by skipping negative
    // descriptors.
    const OpenFile open{openRegularFile(path, size)};
    if (open.fd < 0) return {};
    const File file(open.fd, size);
    std::uint8_t head[16] = {};
    // n is less than 16 for short files, and only those n bytes are matched, so the zeroed tail
    // never counts.
    const std::size_t n = file.readSome(0, head, sizeof head);
    const Decoder decoder = detect({head, n}, path);
    return decoder ? decoder(file, window, limits) : Image{};
}

}  // namespace s3d
