// JPEG 2000 through OpenJPEG: the corner and the window are two decodes of their own areas.
#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

struct J2kStream {
    const File* file;
    std::uint64_t at = 0;
};

OPJ_SIZE_T j2kRead(void* into, OPJ_SIZE_T n, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    const std::size_t got = s.file->readSome(s.at, into, n);
    s.at += got;
    return got ? got : OPJ_SIZE_T(-1);
}

OPJ_OFF_T j2kSkip(OPJ_OFF_T n, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    const std::uint64_t to = n < 0 ? s.at - std::min<std::uint64_t>(std::uint64_t(-n), s.at)
                                   : std::min<std::uint64_t>(s.at + std::uint64_t(n), s.file->size());
    const auto moved = OPJ_OFF_T(to) - OPJ_OFF_T(s.at);
    s.at = to;
    return moved;
}

OPJ_BOOL j2kSeek(OPJ_OFF_T to, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    if (to < 0 || std::uint64_t(to) > s.file->size()) return OPJ_FALSE;
    s.at = std::uint64_t(to);
    return OPJ_TRUE;
}

void quietJ2k(const char*, void*) {}

// What the codestream's headers declare, read before the library allocates for it: the picture's size, its
// components and tiles, and of every coding style in the main and tile-part headers the smallest code-blocks and
// precincts, the most wavelet levels and layers, which bound what the library sets up for a tile.
struct J2kSize {
    std::uint64_t width = 0, height = 0, components = 0, tiles = 0, tileWidth = 0, tileHeight = 0;
    std::vector<std::uint32_t> dx, dy;
    int levels = 0, layers = 1, blockX = 10, blockY = 10, precinctX = 15, precinctY = 15;
};

// A COD or COC marker's coding style, from its code-block style byte's offset in `m` on.
bool takeStyle(J2kSize& size, const std::uint8_t* m, std::size_t n, std::size_t at, bool precincts) {
    if (n < at + 5) return false;
    const int levels = m[at];
    if (levels > 32 || m[at + 1] > 8 || m[at + 2] > 8 || (precincts && n < at + 5 + std::size_t(levels) + 1)) return false;
    size.levels = std::max(size.levels, levels);
    size.blockX = std::min(size.blockX, m[at + 1] + 2), size.blockY = std::min(size.blockY, m[at + 2] + 2);
    for (int r = 0; precincts && r <= levels; ++r)
        size.precinctX = std::min(size.precinctX, m[at + 5 + r] & 15), size.precinctY = std::min(size.precinctY, m[at + 5 + r] >> 4);
    return true;
}

std::optional<J2kSize> j2kSize(const File& file, bool jp2, std::uint32_t maxComponents) {
    std::uint64_t at = 0;
    if (jp2) {  // the top-level box that holds the codestream
        for (;;) {
            std::uint8_t box[16];
            if (!file.readAt(at, box, 8)) return std::nullopt;
            std::uint64_t length = be32(box), header = 8;
            if (length == 1) {
                if (!file.readAt(at + 8, box + 8, 8)) return std::nullopt;
                length = std::uint64_t(be32(box + 8)) << 32 | be32(box + 12), header = 16;
            }
            if (std::memcmp(box + 4, "jp2c", 4) == 0) {
                at += header;
                break;
            }
            if (length < header) return std::nullopt;
            at += length;
        }
    }
    std::uint8_t siz[42];
    if (!file.readAt(at, siz, 42) || be16(siz) != 0xFF4F || be16(siz + 2) != 0xFF51) return std::nullopt;
    const std::uint64_t x1 = be32(siz + 8), y1 = be32(siz + 12), x0 = be32(siz + 16), y0 = be32(siz + 20);
    const std::uint64_t tw = be32(siz + 24), th = be32(siz + 28), tx0 = be32(siz + 32), ty0 = be32(siz + 36);
    if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0) return std::nullopt;
    J2kSize size;
    size.width = x1 - x0, size.height = y1 - y0, size.components = be16(siz + 40);
    size.tiles = ((x1 - tx0 + tw - 1) / tw) * ((y1 - ty0 + th - 1) / th);
    size.tileWidth = std::min(tw, x1 - x0), size.tileHeight = std::min(th, y1 - y0);
    std::vector<std::uint8_t> components(3 * size.components);
    if (size.components == 0 || size.components > maxComponents || !file.readAt(at + 42, components.data(), components.size()))
        return std::nullopt;
    for (std::uint64_t c = 0; c < size.components; ++c) {
        size.dx.push_back(components[3 * c + 1]), size.dy.push_back(components[3 * c + 2]);
        if (!size.dx.back() || !size.dy.back()) return std::nullopt;
    }
    // The markers up to the end of the codestream; tile-parts are passed over by their lengths. A header that
    // cannot be walked is one the library would refuse as well.
    at += 4 + be16(siz + 4);
    std::uint64_t tilePart = 0;  // where the current tile-part starts, once one has
    std::uint32_t tilePartLength = 0;
    std::uint8_t m[2 + 2 + 65535];
    for (int markers = 0; markers < (1 << 18); ++markers) {
        if (!file.readAt(at, m, 2)) return std::nullopt;
        const std::uint32_t marker = be16(m);
        if (marker == 0xFFD9) return size;
        if (marker == 0xFF93) {  // the tile-part's data, up to the next one
            if (tilePartLength == 0) return size;
            if (tilePart + tilePartLength <= at) return std::nullopt;
            at = tilePart + tilePartLength;
            continue;
        }
        if (!file.readAt(at + 2, m + 2, 2) || be16(m + 2) < 2 || !file.readAt(at + 4, m + 4, be16(m + 2) - 2u))
            return std::nullopt;
        const std::size_t n = 2 + std::size_t(be16(m + 2));
        if (marker == 0xFF90) {
            if (n < 12) return std::nullopt;
            tilePart = at, tilePartLength = be32(m + 6);
        } else if (marker == 0xFF52) {
            if (n < 9 || !takeStyle(size, m, n, 9, m[4] & 1)) return std::nullopt;
            size.layers = std::max<int>(size.layers, int(be16(m + 6)));
        } else if (marker == 0xFF53) {
            const std::size_t style = size.components < 257 ? 5 : 6;
            if (n <= style || !takeStyle(size, m, n, style + 1, m[style] & 1)) return std::nullopt;
        }
        at += n;
    }
    return std::nullopt;
}

// About what OpenJPEG allocates to decode one tile before it reads a packet: some 400 bytes a code-block, 200 a
// precinct, and its packet iterator's two bytes for every layer of every precinct of every resolution.
std::uint64_t j2kTileCost(const J2kSize& s) {
    std::uint64_t cost = 0, mostPrecincts = 0;
    for (std::uint64_t c = 0; c < s.components; ++c) {
        const std::uint64_t cw = (s.tileWidth + s.dx[c] - 1) / s.dx[c] + 1, ch = (s.tileHeight + s.dy[c] - 1) / s.dy[c] + 1;
        for (int r = 0; r <= s.levels; ++r) {
            const int shift = std::min(s.levels - r, 62);
            const std::uint64_t rw = (cw >> shift) + 1, rh = (ch >> shift) + 1;
            const std::uint64_t px = (rw >> s.precinctX) + 1, py = (rh >> s.precinctY) + 1;
            const int bx = std::min(s.blockX, r > 0 ? std::max(s.precinctX - 1, 0) : s.precinctX);
            const int by = std::min(s.blockY, r > 0 ? std::max(s.precinctY - 1, 0) : s.precinctY);
            const std::uint64_t bands = r > 0 ? 3 : 1, bw = r > 0 ? rw / 2 + 1 : rw, bh = r > 0 ? rh / 2 + 1 : rh;
            cost += 200 * px * py + 400 * bands * ((bw >> bx) + px) * ((bh >> by) + py);
            mostPrecincts = std::max(mostPrecincts, px * py);
        }
    }
    return cost + 2 * (std::uint64_t(s.layers) + 1) * std::uint64_t(s.levels + 1) * mostPrecincts * s.components;
}

std::uint8_t to8Bits(OPJ_INT32 v, const opj_image_comp_t& c) {
    const int prec = std::clamp<int>(int(c.prec), 1, 31);
    const std::int64_t max = (std::int64_t(1) << prec) - 1;
    std::int64_t x = std::int64_t(v) + (c.sgnd ? (std::int64_t(1) << (prec - 1)) : 0);
    x = std::clamp<std::int64_t>(x, 0, max);
    return std::uint8_t((x * 255 + max / 2) / max);
}

using OpjStream = std::unique_ptr<opj_stream_t, Freeing<opj_stream_t, opj_stream_destroy>>;
using OpjCodec = std::unique_ptr<opj_codec_t, Freeing<opj_codec_t, opj_destroy_codec>>;
using OpjImage = std::unique_ptr<opj_image_t, Freeing<opj_image_t, opj_image_destroy>>;

// Decodes the area of w x h pixels from column x, row y of the picture into `out`.
bool j2kArea(const File& file, bool jp2, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Color32* out) {
    J2kStream memory{&file};
    const OpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    const OpjCodec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return false;
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    opj_stream_set_user_data_length(stream.get(), file.size());
    opj_stream_set_read_function(stream.get(), j2kRead);
    opj_stream_set_skip_function(stream.get(), j2kSkip);
    opj_stream_set_seek_function(stream.get(), j2kSeek);
    opj_set_info_handler(codec.get(), quietJ2k, nullptr);
    opj_set_warning_handler(codec.get(), quietJ2k, nullptr);
    opj_set_error_handler(codec.get(), quietJ2k, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE)) return false;
    opj_image_t* header = nullptr;
    const bool read = opj_read_header(stream.get(), codec.get(), &header);
    const OpjImage image(header);
    if (!read || !image) return false;
    const OPJ_UINT32 n = image->numcomps;
    if (n == 0 || image->color_space == OPJ_CLRSPC_CMYK || image->color_space == OPJ_CLRSPC_EYCC) return false;
    const std::uint64_t gx = std::uint64_t(image->x0) + x, gy = std::uint64_t(image->y0) + y;
    if (!opj_set_decode_area(codec.get(), image.get(), OPJ_INT32(gx), OPJ_INT32(gy), OPJ_INT32(gx + w), OPJ_INT32(gy + h)) ||
        !opj_decode(codec.get(), stream.get(), image.get()))
        return false;
    const OPJ_UINT32 used = std::min<OPJ_UINT32>(n, 4);
    for (OPJ_UINT32 i = 0; i < used; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) return false;
    }
    // A subsampled component gives each pixel the sample whose cell holds it.
    const auto sample = [&](OPJ_UINT32 ci, std::uint64_t px, std::uint64_t py) {
        const opj_image_comp_t& c = image->comps[ci];
        const std::uint64_t sx = std::clamp<std::uint64_t>(px / c.dx, c.x0, std::uint64_t(c.x0) + c.w - 1) - c.x0;
        const std::uint64_t sy = std::clamp<std::uint64_t>(py / c.dy, c.y0, std::uint64_t(c.y0) + c.h - 1) - c.y0;
        return to8Bits(c.data[sy * c.w + sx], c);
    };
    const auto clamp8 = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && n >= 3;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t col = 0; col < w; ++col) {
            const std::uint64_t px = gx + col, py = gy + r;
            Color32& p = out[std::size_t(r) * w + col];
            if (n <= 2) {
                p.r = p.g = p.b = sample(0, px, py);
                p.a = n == 2 ? sample(1, px, py) : 255;
                continue;
            }
            p = {sample(0, px, py), sample(1, px, py), sample(2, px, py), n >= 4 ? sample(3, px, py) : std::uint8_t(255)};
            if (ycc) {
                const double luma = p.r, cb = p.g - 128.0, cr = p.b - 128.0;
                p.r = clamp8(luma + 1.402 * cr);
                p.g = clamp8(luma - 0.344136 * cb - 0.714136 * cr);
                p.b = clamp8(luma + 1.772 * cb);
            }
        }
    return true;
}

}  // namespace

// The corner and the window are two decodes of their own areas: only the tiles and code blocks under them are done.
Image decodeJpeg2000(const File& file, ImageWindow window, const PictureLimits& limits, bool jp2) {
    const auto size = j2kSize(file, jp2, limits.jpeg2000Components);
    // The library keeps a few KiB for every tile and component from the header on, a tile's data whole, and sets up
    // every code-block and precinct of a tile it decodes, however little of it the area takes.
    if (!size || !acceptable(size->width, size->height, limits) ||
        size->tiles * (4 + size->components) > limits.jpeg2000Tiles || file.size() / size->tiles > limits.heldInput ||
        j2kTileCost(*size) > limits.libraryMemory)
        return {};
    Canvas canvas(std::uint32_t(size->width), std::uint32_t(size->height), window);
    Color32 corner;
    std::vector<Color32> area(std::size_t(canvas.columns()) * canvas.rows());
    if (!j2kArea(file, jp2, 0, 0, 1, 1, &corner) ||
        !j2kArea(file, jp2, canvas.left(), canvas.top(), canvas.columns(), canvas.rows(), area.data()))
        return {};
    canvas.setTopLeft(corner);
    for (std::uint32_t y = 0; y < canvas.rows(); ++y) {
        std::copy_n(&area[std::size_t(y) * canvas.columns()], canvas.columns(), canvas.windowRow(canvas.top() + y));
        canvas.written(canvas.top() + y);
    }
    return canvas.finish();
}

}  // namespace s3d::picture
