/*
 * Loads a picture file into 8-bit RGBA pixels. readFile takes the bytes of a regular file of
 * bounded size, detect picks the format from the leading bytes (or, for PPM and TGA, from the
 * extension), and decode hands the bytes to one decoder. For the formats SDL_image reads, a small
 * parser first reads the width and height the header claims, and anything acceptable rejects is
 * refused before SDL allocates for it. JPEG 2000 goes through OpenJPEG over an in-memory stream,
 * and DDS is decoded here block by block. The decoders return an empty Image when they fail, and
 * loadImage also drops any result whose pixel count disagrees with its width and height.
 */
#include "kit/image.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <fcntl.h>
#include <openjpeg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>

namespace s3d {

namespace {

// fromSurface copies each row of SDL's RGBA32 surface straight into Color32 values with memcpy, so
// a Color32 must be exactly the four bytes R, G, B, A and nothing more.
static_assert(sizeof(Color32) == 4, "rows are copied as RGBA bytes");

// Decoding beyond this would need gigabytes; such a header is a broken or hostile file, not a picture.
constexpr std::uint64_t maxPixels = std::uint64_t(1) << 28;
// The largest file a picture within that limit plausibly needs: 4 bytes a pixel and room for headers.
constexpr std::uint64_t maxFileBytes = maxPixels * 4 + (std::uint64_t(1) << 26);

using Bytes = std::span<const std::uint8_t>;

// unknown is what detect gives when no signature and no extension matches; decode returns an empty
// image for it.
enum class Format { unknown, png, jpeg, bmp, gif, webp, tiff, jp2, j2k, dds, ppm, tga };

// The fields are 64-bit so that acceptable can multiply them: each is first held to 0x7FFFFFFF, so
// the product stays below 2^62 and cannot wrap.
struct Size {
    std::uint64_t width = 0, height = 0;
};

// Both sides must be nonzero and fit Image's int32 fields, and the pixel count must not pass
// maxPixels (2^28): 16384 x 16384 is exactly 2^28 and passes, 16385 x 16384 fails. The side checks
// come first so the product is never taken of unbounded values.
bool acceptable(Size s) {
    return s.width > 0 && s.height > 0 && s.width <= 0x7FFFFFFF && s.height <= 0x7FFFFFFF &&
           s.width * s.height <= maxPixels;
}

// Little-endian readers: bytes 0x34 0x12 give le16 0x1234. They do no bounds check, so each caller
// first makes sure the two or four bytes lie inside b.
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
// Big-endian readers for the PNG, JPEG and TIFF "MM" fields: bytes 00 00 01 00 give be32 256.
std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | std::uint32_t(b[at + 1]); }
std::uint32_t be32(Bytes b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// False for a buffer shorter than the prefix, so a tiny file matches no signature.
bool startsWith(Bytes b, std::initializer_list<std::uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}
// The size test comes before memcmp, so the compare never reads past the end: startsWith(b,
// "WEBP", 8) needs at least 12 bytes.
bool startsWith(Bytes b, std::string_view prefix, std::size_t at = 0) {
    return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

// The text after the last dot, lower-cased for ASCII letters only: "a.PPM" gives "ppm". A dot that
// sits in a folder name ("dir.d/file") gives an empty result, and so does a name ending in a dot.
String lowerExtension(const String& path) {
    const std::size_t slash = path.find_last_of(u'/');
    const std::size_t dot = path.find_last_of(u'.');
    // The slash test keeps a dot in a folder name from being taken as the file's extension.
    if (dot == String::npos || (slash != String::npos && dot < slash)) return {};
    String ext = path.substr(dot + 1);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return ext;
}

// Signatures are tried before the extension, so content wins: a PNG named "x.tga" is read as PNG.
// The order of the tests does not matter among signatures, since no two of them share a prefix.
Format detect(Bytes b, const String& path) {
    if (startsWith(b, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return Format::png;
    if (startsWith(b, {0xFF, 0xD8, 0xFF})) return Format::jpeg;
    if (startsWith(b, "BM")) return Format::bmp;
    if (startsWith(b, "GIF87a") || startsWith(b, "GIF89a")) return Format::gif;
    // RIFF is a container for many formats; only the form type at bytes 8 to 11 marks it as WebP.
    if (startsWith(b, "RIFF") && startsWith(b, "WEBP", 8)) return Format::webp;
    // TIFF's byte order mark: "II" with 42 little-endian, "MM" with 42 big-endian.
    if (startsWith(b, {'I', 'I', 0x2A, 0x00}) || startsWith(b, {'M', 'M', 0x00, 0x2A})) return Format::tiff;
    // A JP2 file opens with its fixed 12-byte signature box; a bare J2K codestream opens with the
    // SOC marker followed at once by the SIZ marker.
    if (startsWith(b, {0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A})) return Format::jp2;
    if (startsWith(b, {0xFF, 0x4F, 0xFF, 0x51})) return Format::j2k;
    if (startsWith(b, "DDS ")) return Format::dds;
    // The extension is only consulted when no signature matched, and only PPM and TGA are
    // recognised by it.
    const String ext = lowerExtension(path);
    if (ext == u"ppm") return Format::ppm;
    if (ext == u"tga") return Format::tga;
    return Format::unknown;
}

// ---- the sizes the headers claim, read before any decoder allocates for them ----

std::optional<Size> pngSize(Bytes b) {
    // IHDR must be the first chunk: after the 8-byte signature come its 4-byte length and its type
    // at 12, then the big-endian width at 16 and height at 20, so 24 bytes are needed.
    if (b.size() < 24 || !startsWith(b, "IHDR", 12)) return std::nullopt;
    return Size{be32(b, 16), be32(b, 20)};
}

// The DIB header's own size sits at 14; 26 bytes cover the widest field read below.
std::optional<Size> bmpSize(Bytes b) {
    if (b.size() < 26) return std::nullopt;
    // A 12-byte header is the old core form, whose width and height are 16-bit at 18 and 20.
    if (le32(b, 14) == 12) return Size{le16(b, 18), le16(b, 20)};
    const auto height = std::int64_t(std::int32_t(le32(b, 22)));  // negative: rows stored from the top
    const auto width = std::int64_t(std::int32_t(le32(b, 18)));
    // A width of zero or below is refused; a height of zero passes here and is refused by
    // acceptable.
    if (width <= 0) return std::nullopt;
    // The sign of the height is only the row order, so its magnitude is taken. The 64-bit type
    // lets the most negative 32-bit height negate to 2147483648, which acceptable then rejects.
    return Size{std::uint64_t(width), std::uint64_t(height < 0 ? -height : height)};
}

// The logical screen and the first frame both have to fit: the decoder allocates for either.
std::optional<Size> gifSize(Bytes b) {
    // 13 bytes hold the 6-byte signature and the 7-byte logical screen descriptor, whose
    // little-endian width and height sit at 6 and 8.
    if (b.size() < 13) return std::nullopt;
    const Size screen{le16(b, 6), le16(b, 8)};
    // An unacceptable screen is returned as it is rather than as nullopt: the caller's own
    // acceptable test refuses it all the same.
    if (!acceptable(screen)) return screen;
    std::size_t at = 13;
    // Bit 7 of the packed byte at 10 flags a global colour table of 3 x 2^(N+1) bytes, N being its
    // low three bits: N = 7 gives 3 << 8 = 768 bytes.
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);
    while (at < b.size()) {
        if (b[at] == 0x2C) {
            // The image descriptor is 10 bytes: the 0x2C separator, then left, top, width and
            // height as 16-bit values, then the packed byte at 9.
            if (at + 10 > b.size()) return std::nullopt;
            // The frame's width and height sit at 5 and 7 past the separator.
            const Size frame{le16(b, at + 5), le16(b, at + 7)};
            if (!acceptable(frame)) return frame;
            // The decoder would show a cut frame half grey: the frame's data must end inside the file.
            std::size_t data = at + 10 + ((b[at + 9] & 0x80) ? 3u << ((b[at + 9] & 7) + 1) : 0u) + 1;
            while (data < b.size() && b[data] != 0) data += std::size_t(b[data]) + 1;
            // The data walk skips the code size byte, then hops over each length-prefixed
            // sub-block; only when the zero terminator lies inside the file is the screen's size
            // returned.
            return data < b.size() ? std::optional<Size>(screen) : std::nullopt;
        }
        // Anything but an extension (0x21) before the first frame, such as the trailer, means
        // there is no frame to size.
        if (b[at] != 0x21 || at + 2 > b.size()) return std::nullopt;
        at += 2;
        while (at < b.size() && b[at] != 0) at += std::size_t(b[at]) + 1;
        // Steps over the zero terminator of the extension's sub-blocks, or past the end when the
        // file ran out.
        ++at;
    }
    // The file ended before any image descriptor.
    return std::nullopt;
}

std::optional<Size> webpSize(Bytes b) {
    // 32 bytes hold the RIFF header, the first chunk's header and the widest size field read
    // below.
    if (b.size() < 32) return std::nullopt;
    // Extended form: the canvas width and height minus one, as 24-bit values at 24 and 27. Bytes
    // FF 03 00 give 1023 + 1 = 1024.
    if (startsWith(b, "VP8X", 12))
        return Size{(le32(b, 24) & 0xFFFFFF) + 1u, (le32(b, 27) & 0xFFFFFF) + 1u};
    // Lossless form: after the signature byte at 20, the width and height minus one are packed as
    // two 14-bit fields from byte 21.
    if (startsWith(b, "VP8L", 12)) {
        const std::uint32_t bits = le32(b, 21);
        return Size{(bits & 0x3FFF) + 1u, ((bits >> 14) & 0x3FFF) + 1u};
    }
    // Lossy form: after the frame tag and start code, 14-bit width and height at 26 and 28; the
    // top two bits of each are a scale and are masked off. A width of 0 here is refused later by
    // acceptable.
    if (startsWith(b, "VP8 ", 12)) return Size{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    return std::nullopt;
}

// Reads the first IFD only; both byte orders are handled through the u16 and u32 lambdas chosen by
// the byte order mark.
std::optional<Size> tiffSize(Bytes b) {
    if (b.size() < 8) return std::nullopt;
    const bool big = b[0] == 'M';
    const auto u16 = [&](std::size_t at) { return big ? be16(b, at) : le16(b, at); };
    const auto u32 = [&](std::size_t at) { return big ? be32(b, at) : le32(b, at); };
    // The offset of the first IFD, from byte 4.
    const std::size_t ifd = u32(4);
    // The offset is tested before the subtraction, so the size minus the offset cannot wrap; two
    // bytes must remain for the entry count.
    if (ifd > b.size() || b.size() - ifd < 2) return std::nullopt;
    const std::size_t count = u16(ifd);
    Size s;
    // Each IFD entry is 12 bytes: tag, type, count, then the value at 8. A count that runs past
    // the file's end stops at the first entry beyond it.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + i * 12;
        if (e + 12 > b.size()) return std::nullopt;
        const std::uint32_t tag = u16(e), type = u16(e + 2);
        // Only SHORT (3) and LONG (4) values are taken; any other type gives 0, and a missing
        // width or length tag leaves 0, both of which acceptable refuses.
        const std::uint64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        if (tag == 256) s.width = value;
        if (tag == 257) s.height = value;
    }
    return s;
}

// Walks the marker segments after the 2-byte SOI until a frame header gives the size.
std::optional<Size> jpegSize(Bytes b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // TEM and the RSTn markers carry no length field, so only their two bytes are passed.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // SOF0 to SOF15 are frame headers, except DHT (C4), JPG (C8) and DAC (CC), which share
        // that range.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > b.size()) return std::nullopt;
            // After the length and the precision byte come the height at +5 and the width at +7:
            // FF C0 00 11 08 01 E0 02 80 gives 640 x 480.
            return Size{be16(b, at + 7), be16(b, at + 5)};
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame header
        // The segment length counts its own two bytes but not the marker's, so 2 is added. Even a
        // length of 0 moves at forward by 2, so the walk always ends.
        at += 2 + be16(b, at + 2);
    }
    return std::nullopt;
}

// Width and height are little-endian at 12 and 14 of the 18-byte header.
std::optional<Size> tgaSize(Bytes b) {
    if (b.size() < 18) return std::nullopt;
    const Size s{le16(b, 12), le16(b, 14)};
    // The decoder fills what an uncompressed file lacks with zeros: a cut file must not pass for a picture.
    if (b[2] >= 1 && b[2] <= 3) {
        // Types 1 to 3 are the uncompressed colour-mapped, true-colour and grey forms. A colour
        // map is present when byte 1 is set; its entry count is at 5 and its entry size in bits at
        // 7, rounded up to bytes: 256 entries of 24 bits take 768 bytes.
        const std::uint64_t palette = b[1] ? std::uint64_t(le16(b, 5)) * ((b[7] + 7u) / 8) : 0;
        // Header, image ID (length at 0), colour map and every pixel at the depth in byte 16 must
        // all be in the file: 100 x 100 at 24 bits with no ID or map needs 18 + 30000 = 30018
        // bytes. The sides are 16-bit, so the product fits easily.
        if (b.size() < 18 + b[0] + palette + s.width * s.height * ((b[16] + 7u) / 8)) return std::nullopt;
    }
    return s;
}

// The magic is "P1" to "P6"; the width and height follow as decimal text, with whitespace and '#'
// comments allowed between them.
std::optional<Size> ppmSize(Bytes b) {
    if (b.size() < 2 || b[0] != 'P' || b[1] < '1' || b[1] > '6') return std::nullopt;
    std::size_t at = 2;
    const auto number = [&]() -> std::optional<std::uint64_t> {
        // Skips whitespace (space and tab to carriage return) and whole comment lines, then stops
        // at the token.
        for (;;) {
            while (at < b.size() && (b[at] == ' ' || (b[at] >= '\t' && b[at] <= '\r'))) ++at;
            // A comment runs to the end of its line; the newline itself is skipped as whitespace
            // on the next pass.
            if (at < b.size() && b[at] == '#') {
                while (at < b.size() && b[at] != '\n') ++at;
                continue;
            }
            break;
        }
        // A missing token or one that does not start with a digit gives no size.
        if (at >= b.size() || b[at] < '0' || b[at] > '9') return std::nullopt;
        std::uint64_t v = 0;
        while (at < b.size() && b[at] >= '0' && b[at] <= '9') {
            v = v * 10 + std::uint64_t(b[at++] - '0');
            if (v > 0xFFFFFFFFull) return v;  // already far too big; stop before it overflows
        }
        return v;
    };
    // Width first, then height, each read from where the last left off.
    const auto w = number();
    const auto h = number();
    if (!w || !h) return std::nullopt;
    return Size{*w, *h};
}

// ---- decoders ----

Image fromSurface(SDL_Surface* decoded) {
    // decoded is freed here on every path once it is not null; the conversion makes a copy in the
    // byte order Color32 needs.
    Image image;
    if (!decoded) return image;
    // RGBA32 puts R, G, B and A in that order in memory on any host, matching Color32.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(decoded);
    if (!rgba) return image;
    // The size is tested again because SDL's result need not match what the header parser saw. The
    // lock is what SDL asks for before its pixels are read; if either fails, the image stays
    // empty.
    if (acceptable({std::uint64_t(rgba->w), std::uint64_t(rgba->h)}) && SDL_LockSurface(rgba) == 0) {
        image.width = rgba->w;
        image.height = rgba->h;
        image.pixels.resize(std::size_t(rgba->w) * std::size_t(rgba->h));
        // Rows are copied one at a time because a surface's pitch may be wider than width x 4.
        for (int y = 0; y < rgba->h; ++y)
            std::memcpy(&image.pixels[std::size_t(y) * std::size_t(rgba->w)],
                        static_cast<const std::uint8_t*>(rgba->pixels) + std::size_t(y) * std::size_t(rgba->pitch),
                        std::size_t(rgba->w) * 4);
        SDL_UnlockSurface(rgba);
    }
    SDL_FreeSurface(rgba);
    return image;
}

// Decodes with one of SDL_image's per-format loaders, which read from the given SDL_RWops and
// leave it open.
Image decodeWithSdl(Bytes b, SDL_Surface* (*load)(SDL_RWops*)) {
    // SDL takes the size as an int; readFile's limit (2^30 + 2^26 = 1,140,850,688 bytes) is below
    // 0x7FFFFFFF, so the clamp does not cut any file it gives.
    SDL_RWops* rw = SDL_RWFromConstMem(b.data(), int(std::min<std::size_t>(b.size(), 0x7FFFFFFF)));
    if (!rw) return {};
    SDL_Surface* surface = load(rw);
    // The loaders used here leave the stream open, so it is closed here whether or not a surface
    // came back.
    SDL_RWclose(rw);
    return fromSurface(surface);
}

// The read position over the bytes that OpenJPEG's stream callbacks share through their user
// pointer.
struct MemoryStream {
    Bytes bytes;
    std::size_t at = 0;
};

// OpenJPEG reads up to n bytes; at the end it is told (OPJ_SIZE_T)-1, its mark for the end of the
// stream.
OPJ_SIZE_T streamRead(void* buffer, OPJ_SIZE_T n, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    const std::size_t left = s.bytes.size() - s.at;
    if (left == 0) return OPJ_SIZE_T(-1);
    const std::size_t k = std::min<std::size_t>(n, left);
    std::memcpy(buffer, s.bytes.data() + s.at, k);
    s.at += k;
    return k;
}

// Skips are clamped to the start and end of the bytes, and the distance actually moved is
// returned: at 10, a skip of -20 moves back 10 and returns -10.
OPJ_OFF_T streamSkip(OPJ_OFF_T n, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    if (n < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-n), s.at);
        s.at -= back;
        return -OPJ_OFF_T(back);
    }
    // A forward skip stops at the end; position size itself is allowed.
    const std::size_t k = std::min<std::size_t>(std::size_t(n), s.bytes.size() - s.at);
    s.at += k;
    return OPJ_OFF_T(k);
}

// A seek to any offset from 0 to the size itself is accepted; beyond that it fails and the
// position stays.
OPJ_BOOL streamSeek(OPJ_OFF_T to, void* user) {
    auto& s = *static_cast<MemoryStream*>(user);
    if (to < 0 || std::uint64_t(to) > s.bytes.size()) return OPJ_FALSE;
    s.at = std::size_t(to);
    return OPJ_TRUE;
}

// Discards OpenJPEG's info, warning and error messages.
void quiet(const char*, void*) {}

// Scales a sample of prec bits to 0-255 with rounding; signed samples are first shifted up by half
// their range. Unsigned 12-bit 4095 gives 255 and 2048 gives (522240 + 2047) / 4095 = 128; signed
// 8-bit -128 gives 0.
std::uint8_t to8Bits(OPJ_INT32 v, const opj_image_comp_t& c) {
    const int prec = std::clamp<int>(int(c.prec), 1, 31);
    const std::int64_t max = (std::int64_t(1) << prec) - 1;
    // The precision is clamped to 1-31 so the shifts stay within 64 bits and max is never 0.
    std::int64_t x = std::int64_t(v) + (c.sgnd ? (std::int64_t(1) << (prec - 1)) : 0);
    x = std::clamp<std::int64_t>(x, 0, max);
    return std::uint8_t((x * 255 + max / 2) / max);
}

// A deleter that calls the library's own destroy function, so each OpenJPEG object is released on
// every return.
template <class T, void (*Free)(T*)>
struct Freeing {
    void operator()(T* p) const { Free(p); }
};
using StreamPtr = std::unique_ptr<opj_stream_t, Freeing<opj_stream_t, opj_stream_destroy>>;
using CodecPtr = std::unique_ptr<opj_codec_t, Freeing<opj_codec_t, opj_destroy_codec>>;
using OpjImagePtr = std::unique_ptr<opj_image_t, Freeing<opj_image_t, opj_image_destroy>>;

// Decodes the whole picture; kind says whether the bytes are a JP2 file or a bare codestream.
Image decodeJpeg2000(Bytes b, OPJ_CODEC_FORMAT kind) {
    // memory is declared before stream, so it outlives the stream that points at it.
    MemoryStream memory{b};
    const StreamPtr stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    const CodecPtr codec(opj_create_decompress(kind));
    if (!stream || !codec) return {};
    // No free function is given: memory lives in this frame.
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    // The length lets the library know where the data ends without reading past it.
    opj_stream_set_user_data_length(stream.get(), b.size());
    opj_stream_set_read_function(stream.get(), streamRead);
    opj_stream_set_skip_function(stream.get(), streamSkip);
    opj_stream_set_seek_function(stream.get(), streamSeek);
    // With all three handlers silenced, the library's messages are dropped.
    opj_set_info_handler(codec.get(), quiet, nullptr);
    opj_set_warning_handler(codec.get(), quiet, nullptr);
    opj_set_error_handler(codec.get(), quiet, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_image_t* header = nullptr;
    if (!opj_setup_decoder(codec.get(), &parameters)) return {};
    // Only the header is read first, so the size test below runs before the library allocates for
    // the pixels.
    const bool read = opj_read_header(stream.get(), codec.get(), &header);
    // header is owned from here on, so it is destroyed even when the read failed after allocating
    // it.
    const OpjImagePtr decoded(header);
    if (!read || !decoded) return {};
    // The min keeps a swapped origin from wrapping: when x0 > x1 the width comes out 0 and
    // acceptable refuses it.
    const Size size{std::uint64_t(decoded->x1) - std::min(decoded->x0, decoded->x1),
                    std::uint64_t(decoded->y1) - std::min(decoded->y0, decoded->y1)};
    const OPJ_UINT32 n = decoded->numcomps;
    // CMYK and e-YCC pictures are refused; every other colour space is read as grey, RGB or sYCC
    // by component count.
    const bool known = decoded->color_space != OPJ_CLRSPC_CMYK && decoded->color_space != OPJ_CLRSPC_EYCC;
    if (!acceptable(size) || n == 0 || !known) return {};
    // The decode and the end of decompression must both succeed, so a cut codestream gives no
    // image.
    if (!opj_decode(codec.get(), stream.get(), decoded.get()) || !opj_end_decompress(codec.get(), stream.get()))
        return {};
    // Only the first four components are read below, so only they must have data and a nonzero
    // size.
    for (OPJ_UINT32 i = 0; i < std::min<OPJ_UINT32>(n, 4); ++i)
        if (!decoded->comps[i].data || decoded->comps[i].w == 0 || decoded->comps[i].h == 0) return {};

    const auto w = std::size_t(size.width), h = std::size_t(size.height);
    // Subsampled components are stretched to the picture's grid.
    const auto sample = [&](OPJ_UINT32 ci, std::size_t x, std::size_t y) {
        const opj_image_comp_t& c = decoded->comps[ci];
        // Nearest sample: a half-width component (c.w 50 for w 100) gives x 99 the sample at 99 *
        // 50 / 100 = 49. The min keeps the index inside the component.
        const std::size_t cx = std::min<std::size_t>(x * c.w / w, c.w - 1);
        const std::size_t cy = std::min<std::size_t>(y * c.h / h, c.h - 1);
        return to8Bits(c.data[cy * c.w + cx], c);
    };
    // Rounds to the nearest integer and clamps to 0-255.
    const auto clamp8 = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    // sYCC is converted only when the three components it needs are there.
    const bool ycc = decoded->color_space == OPJ_CLRSPC_SYCC && n >= 3;
    Image image;
    image.pixels.resize(w * h);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            Color32& p = image.pixels[y * w + x];
            // One component is grey; two are grey and alpha.
            if (n <= 2) {
                p.r = p.g = p.b = sample(0, x, y);
                p.a = n == 2 ? sample(1, x, y) : 255;
                continue;
            }
            p.r = sample(0, x, y);
            p.g = sample(1, x, y);
            p.b = sample(2, x, y);
            p.a = n >= 4 ? sample(3, x, y) : 255;
            if (ycc) {
                // Full-range YCbCr to RGB with the JFIF constants; luma 128 with Cb and Cr at 128
                // stays grey 128.
                const double luma = p.r, cb = p.g - 128.0, cr = p.b - 128.0;
                p.r = clamp8(luma + 1.402 * cr);
                p.g = clamp8(luma - 0.344136 * cb - 0.714136 * cr);
                p.b = clamp8(luma + 1.772 * cb);
            }
        }
    // Both sides passed acceptable, so they fit int32.
    image.width = std::int32_t(w);
    image.height = std::int32_t(h);
    return image;
}

// ---- DDS: the top level of the first surface; uncompressed RGB(A) with masks, or BC1, BC2, BC3 ----

constexpr std::uint32_t fourCC(const char (&s)[5]) {
    // Packs four characters little-endian, as le32 reads them from the file, so fourCC("DXT1")
    // equals le32 of the bytes "DXT1".
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// Pixel format flags from the DDS header: an alpha mask is valid, a FourCC names a compressed
// format, RGB masks are valid.
constexpr std::uint32_t ddpfAlphaPixels = 0x1, ddpfFourCC = 0x4, ddpfRgb = 0x40;

// A colour channel given by a bit mask in a packed pixel. shift is the mask's lowest set bit and
// max the mask shifted down: 0x00FF0000 gives shift 16, max 255; the 565 red mask 0xF800 gives
// shift 11, max 31.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m) : mask(m) {
        // A zero mask means the channel is absent; operator() then gives its default.
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
        if (!mask) return absent;
        // Scales to 8 bits with rounding, in 64 bits so a 32-bit mask cannot overflow: a 5-bit
        // value of 16 gives (4080 + 15) / 31 = 132.
        return std::uint8_t((std::uint64_t((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
};

// Expands 5-6-5 bits to 8 by repeating the top bits in the low ones, so 31 becomes 255 and 16
// becomes 132.
Color32 rgb565(std::uint32_t c) {
    const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2), 255};
}

// A weighted average of two colours, always opaque: weights 2 and 1 give two thirds of a and one
// third of b.
Color32 mix(Color32 a, Color32 b, int wa, int wb) {
    const int d = wa + wb;
    return {std::uint8_t((a.r * wa + b.r * wb) / d), std::uint8_t((a.g * wa + b.g * wb) / d),
            std::uint8_t((a.b * wa + b.b * wb) / d), 255};
}

// A BC1 colour block into 16 texels; BC2 and BC3 always use the four-colour form.
void colourBlock(const std::uint8_t* block, bool mayBeTransparent, Color32 out[16]) {
    // The two endpoint colours, little-endian 565 values.
    const std::uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    Color32 palette[4] = {rgb565(c0), rgb565(c1), {}, {}};
    // Four-colour mode when c0 > c1 or when transparency is not allowed (BC2, BC3); otherwise
    // BC1's three-colour mode with transparent black as the fourth entry.
    if (c0 > c1 || !mayBeTransparent) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = {0, 0, 0, 0};
    }
    // 32 bits of 2-bit indices, texel 0 in the lowest bits, row by row across the 4 x 4 block.
    const std::uint32_t indices = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 |
                                  std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
    for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

// BC2 alpha: 16 4-bit values, low nibble first; multiplying by 17 maps 0-15 onto 0-255.
void explicitAlpha(const std::uint8_t* block, Color32 texels[16]) {
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t nibble = (block[i / 2] >> (4 * (i % 2))) & 15;
        texels[i].a = std::uint8_t(nibble * 17);
    }
}

// BC3 alpha: two endpoints and 3-bit indices into an eight-step ramp, or, when a0 <= a1, a
// six-step ramp plus 0 and 255. With a0 255 and a1 0, index 2 is 6 * 255 / 7 = 218.
void interpolatedAlpha(const std::uint8_t* block, Color32 texels[16]) {
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    // The 48 index bits from bytes 2 to 7, texel 0 in the lowest three.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i].a = std::uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

// Reads the top level of the first surface only; mipmaps and further surfaces after it are
// ignored.
Image decodeDds(Bytes b) {
    // 128 bytes are the 4-byte magic and the 124-byte header; the header's size field (at 4) must
    // be 124 and the pixel format's (at 76) must be 32.
    if (b.size() < 128 || le32(b, 4) != 124 || le32(b, 76) != 32) return {};
    // The header stores the height at 12 before the width at 16.
    const Size size{le32(b, 16), le32(b, 12)};
    if (!acceptable(size)) return {};
    const auto w = std::size_t(size.width), h = std::size_t(size.height);
    // The pixel format flags at 80, then the FourCC at 84 when it is used.
    const std::uint32_t flags = le32(b, 80);
    const Bytes data = b.subspan(128);
    Image image;

    if (flags & ddpfFourCC) {
        const std::uint32_t fourcc = le32(b, 84);
        // Kind 1 is BC1 (8-byte blocks), 2 is BC2 and 3 is BC3 (16-byte blocks with the alpha half
        // first); any other FourCC is refused.
        const int kind = fourcc == fourCC("DXT1") ? 1 : fourcc == fourCC("DXT3") ? 2 : fourcc == fourCC("DXT5") ? 3 : 0;
        if (!kind) return {};
        const std::size_t blockBytes = kind == 1 ? 8 : 16;
        // Blocks cover the picture rounded up to whole 4 x 4 blocks: 10 x 6 needs 3 x 2 blocks, 48
        // bytes for BC1.
        const std::size_t across = (w + 3) / 4, down = (h + 3) / 4;
        // Checked by division rather than by multiplying, so the test cannot overflow; it holds
        // exactly when the file has at least down x across blocks.
        if (data.size() / blockBytes / across < down) return {};
        image.pixels.resize(w * h);
        for (std::size_t by = 0; by < down; ++by)
            for (std::size_t bx = 0; bx < across; ++bx) {
                const std::uint8_t* block = data.data() + (by * across + bx) * blockBytes;
                Color32 texels[16];
                // In BC2 and BC3 the colour half follows the 8 alpha bytes; only BC1 may use the
                // transparent mode.
                colourBlock(block + (kind == 1 ? 0 : 8), kind == 1, texels);
                if (kind == 2) explicitAlpha(block, texels);
                if (kind == 3) interpolatedAlpha(block, texels);
                for (std::size_t i = 0; i < 16; ++i) {
                    const std::size_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    // Edge blocks hang over a size not divisible by 4; their extra texels are
                    // dropped.
                    if (x < w && y < h) image.pixels[y * w + x] = texels[i];
                }
            }
    } else if (flags & ddpfRgb) {
        // Only 24- and 32-bit packed pixels are read; the masks follow at 92 to 104.
        const std::uint32_t bits = le32(b, 88);
        if (bits != 24 && bits != 32) return {};
        const std::size_t bytesPerPixel = bits / 8, pitch = w * bytesPerPixel;
        // Rows are taken as tightly packed at w x bytes per pixel; the division test again avoids
        // an overflowing product.
        if (data.size() / pitch < h) return {};
        // The alpha mask counts only when its flag is set; otherwise alpha is 255.
        const Channel r(le32(b, 92)), g(le32(b, 96)), bl(le32(b, 100)),
            a((flags & ddpfAlphaPixels) ? le32(b, 104) : 0);
        image.pixels.resize(w * h);
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x) {
                const std::uint8_t* p = data.data() + y * pitch + x * bytesPerPixel;
                const std::uint32_t v = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                        (bits == 32 ? std::uint32_t(p[3]) << 24 : 0);
                // A colour channel with no mask comes out 0.
                image.pixels[y * w + x] = {r(v, 0), g(v, 0), bl(v, 0), a(v, 255)};
            }
    } else {
        return {};
    }
    image.width = std::int32_t(w);
    image.height = std::int32_t(h);
    return image;
}

// ---- the file ----

// Only regular files: a folder gives nothing, and a pipe or device must not block the program or feed it forever.
std::optional<std::vector<std::uint8_t>> readFile(const String& path) {
    // O_NONBLOCK keeps the open from waiting on a pipe with no writer; fstat then turns away
    // anything that is not a regular file.
    const int fd = open(toUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> out;
    struct stat st {};
    // The size is tested before the buffer is allocated, so an oversized file costs nothing.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= maxFileBytes) {
        std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            // A read cut short by a signal is retried.
            if (n < 0 && errno == EINTR) continue;
            // Zero is the end of the file; any other error also stops, keeping what was read so
            // far rather than failing.
            if (n <= 0) break;
            got += std::size_t(n);
        }
        bytes.resize(got);  // a file that shrank meanwhile is decoded as far as it goes
        out = std::move(bytes);
    }
    close(fd);
    return out;
}

// SDL formats go through checked, which needs a parsed size that passes acceptable before the
// loader runs; the JPEG 2000 and DDS decoders test the size themselves.
Image decode(Bytes b, Format format) {
    const auto checked = [&](std::optional<Size> claimed, SDL_Surface* (*load)(SDL_RWops*)) {
        return claimed && acceptable(*claimed) ? decodeWithSdl(b, load) : Image{};
    };
    switch (format) {
    case Format::png: return checked(pngSize(b), IMG_LoadPNG_RW);
    case Format::jpeg: return checked(jpegSize(b), IMG_LoadJPG_RW);
    case Format::bmp: return checked(bmpSize(b), IMG_LoadBMP_RW);
    case Format::gif: return checked(gifSize(b), IMG_LoadGIF_RW);
    case Format::webp: return checked(webpSize(b), IMG_LoadWEBP_RW);
    case Format::tiff: return checked(tiffSize(b), IMG_LoadTIF_RW);
    case Format::ppm: return checked(ppmSize(b), IMG_LoadPNM_RW);
    case Format::tga: return checked(tgaSize(b), IMG_LoadTGA_RW);
    // JP2 is the boxed file form, J2K the bare codestream.
    case Format::jp2: return decodeJpeg2000(b, OPJ_CODEC_JP2);
    case Format::j2k: return decodeJpeg2000(b, OPJ_CODEC_J2K);
    case Format::dds: return decodeDds(b);
    case Format::unknown: break;
    }
    return {};
}

}  // namespace

// Reads, detects and decodes; an unreadable file gives an empty image.
Image loadImage(const String& path) {
    const auto bytes = readFile(path);
    if (!bytes) return {};
    Image image = decode(*bytes, detect(*bytes, path));
    // A pixel count that disagrees with width x height would break Image::at, so such a result is
    // dropped.
    if (image.pixels.size() != std::size_t(image.width) * std::size_t(image.height)) return {};
    return image;
}

}  // namespace s3d
