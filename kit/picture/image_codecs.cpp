// The formats with a reference decoder of their own, each called for no more than the window and the corner:
// PNG (libspng), JPEG (libjpeg-turbo), GIF (giflib), WebP (libwebp) and JPEG 2000 (OpenJPEG); TIFF has a file of its
// own.
#include <gif_lib.h>
#include <jerror.h>
#include <openjpeg.h>
#include <spng.h>
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

// ---- PNG ----

int readPng(spng_ctx*, void* user, void* into, std::size_t n) {
    return static_cast<Stream*>(user)->readExactly(into, n) ? 0 : SPNG_IO_EOF;
}

// Adam7: the first column and the column step of each pass.
constexpr std::uint32_t adam7Start[7] = {0, 4, 0, 2, 0, 1, 0}, adam7Step[7] = {8, 8, 4, 4, 2, 2, 1};

}  // namespace

Image decodePng(const File& file, ImageWindow window) {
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
    spng_set_image_limits(c, std::uint32_t(maxWidth), std::uint32_t(maxPixels));
    spng_set_chunk_limits(c, 0x7FFFFFFF, std::size_t(8) << 20);  // text and other chunks kept in memory: 8 MiB
    spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_ihdr ihdr{};
    if (spng_get_ihdr(c, &ihdr) || !acceptable(ihdr.width, ihdr.height)) return {};
    if (spng_decode_image(c, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) return {};

    Canvas canvas(ihdr.width, ihdr.height, window);
    std::vector<Color32> row(ihdr.width);
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    for (;;) {
        spng_row_info info{};
        if (spng_get_row_info(c, &info)) return {};
        const int status = spng_decode_row(c, row.data(), row.size() * sizeof(Color32));
        if (status != 0 && status != SPNG_EOI) return {};
        const std::uint32_t y = info.row_num;
        if (!interlaced) {
            if (canvas.wants(y)) canvas.put(y, row.data());
            if (y >= canvas.lastRow()) break;
        } else if (canvas.wants(y)) {
            // A pass writes only its own columns of the row.
            const std::uint32_t step = adam7Step[info.pass], first = adam7Start[info.pass];
            if (y == 0 && first == 0) canvas.setTopLeft(row[0]);
            if (Color32* out = canvas.windowRow(y)) {
                std::uint32_t x = canvas.left() <= first ? first : first + (canvas.left() - first + step - 1) / step * step;
                for (; x < canvas.left() + canvas.columns(); x += step) out[x - canvas.left()] = row[x];
            }
        }
        if (status == SPNG_EOI || (interlaced && info.pass == 6 && y >= canvas.lastRow())) break;
    }
    if (interlaced)
        for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) canvas.written(y);
    return canvas.finish();
}

// ---- JPEG ----

namespace {

// More scans than any encoder writes: a file with thousands of tiny scans is a way to spend minutes.
constexpr int maxJpegScans = 128;

struct JpegSource : jpeg_source_mgr {
    const File* file;
    std::uint64_t at = 0;
    bool ended = false;  // the file ended and an end marker was made up
    std::array<JOCTET, 1 << 16>* buffer;
};

struct JpegErrors : jpeg_error_mgr {
    std::jmp_buf jump;
};

struct JpegJob {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSource source{};
    jpeg_progress_mgr progress{};
    bool cmyk = false;
};

void jpegInit(j_decompress_ptr) {}
void jpegTerm(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr info) {
    auto& s = *static_cast<JpegSource*>(info->src);
    std::size_t n = s.file->readSome(s.at, s.buffer->data(), s.buffer->size());
    s.at += n;
    if (n == 0) {
        // The end marker the file lacks; rows that needed more data are refused through JWRN_HIT_MARKER.
        (*s.buffer)[0] = 0xFF;
        (*s.buffer)[1] = JPEG_EOI;
        n = 2;
        s.ended = true;
    }
    s.next_input_byte = s.buffer->data();
    s.bytes_in_buffer = n;
    return TRUE;
}

void jpegSkip(j_decompress_ptr info, long n) {
    auto& s = *static_cast<JpegSource*>(info->src);
    if (n <= 0) return;
    if (std::size_t(n) <= s.bytes_in_buffer) {
        s.next_input_byte += n;
        s.bytes_in_buffer -= std::size_t(n);
    } else {
        s.at += std::uint64_t(n) - s.bytes_in_buffer;
        s.bytes_in_buffer = 0;
    }
}

[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(static_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings that mean the pixels would be made up rather than decoded.
void jpegMessage(j_common_ptr info, int level) {
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION: jpegFail(info);
        default: break;
    }
}

void jpegProgress(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxJpegScans)
        jpegFail(info);
}

void quietJpeg(j_common_ptr) {}

// These two hold no object with a destructor: the library leaves them through longjmp.
bool jpegStart(JpegJob& job) {
    if (setjmp(job.errors.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    if (!acceptable(info.image_width, info.image_height)) return false;
    job.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // Progressive files keep every coefficient; past this the library fails instead of growing.
    info.mem->max_memory_to_use = long(maxHeldInput);
    if (!jpeg_start_decompress(&info)) return false;
    // Progressive files are read whole at the start: one that ended early would give made-up detail.
    return !(jpeg_has_multiple_scans(&info) && job.source.ended);
}

bool jpegRows(JpegJob& job, Canvas& canvas, std::vector<JOCTET>& raw, std::vector<Color32>& row) {
    if (setjmp(job.errors.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    // Columns up to one past the window's last, so that the last one is upsampled as in a whole decode.
    JDIMENSION x = 0, width = std::min(info.output_width, canvas.left() + canvas.columns() + 1);
    if (width < info.output_width) jpeg_crop_scanline(&info, &x, &width);
    raw.resize(std::size_t(info.output_width) * 4);
    row.resize(info.output_width);
    JSAMPROW line = raw.data();
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (!canvas.wants(y)) {
            const JDIMENSION skip = canvas.top() - y;
            if (jpeg_skip_scanlines(&info, skip) != skip) return false;
            y = canvas.top() - 1;
            continue;
        }
        if (jpeg_read_scanlines(&info, &line, 1) != 1) return false;
        if (job.cmyk) {
            // Adobe's files store the inks inverted.
            const bool inverted = info.saw_Adobe_marker;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const JOCTET* p = raw.data() + i * 4;
                const auto ink = [&](int k) { return inverted ? 255 - p[k] : p[k]; };
                const auto channel = [&](int k) { return std::uint8_t((255 - ink(k)) * (255 - ink(3)) / 255); };
                row[i] = {channel(0), channel(1), channel(2), 255};
            }
        } else {
            std::memcpy(row.data(), raw.data(), raw.size());
        }
        canvas.put(y, row.data());
    }
    return true;
}

}  // namespace

Image decodeJpeg(const File& file, ImageWindow window) {
    auto job = std::make_unique<JpegJob>();
    auto buffer = std::make_unique<std::array<JOCTET, 1 << 16>>();
    jpeg_decompress_struct& info = job->info;
    info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpegFail;
    job->errors.emit_message = jpegMessage;
    job->errors.output_message = quietJpeg;
    jpeg_create_decompress(&info);
    const std::unique_ptr<jpeg_decompress_struct, Freeing<jpeg_decompress_struct, jpeg_destroy_decompress>> owner(&info);
    JpegSource& source = job->source;
    source.file = &file;
    source.buffer = buffer.get();
    source.init_source = jpegInit;
    source.fill_input_buffer = jpegFill;
    source.skip_input_data = jpegSkip;
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = jpegTerm;
    info.src = &source;
    job->progress.progress_monitor = jpegProgress;
    info.progress = &job->progress;
    if (!jpegStart(*job)) return {};
    Canvas canvas(info.output_width, info.output_height, window);
    std::vector<JOCTET> raw;
    std::vector<Color32> row;
    if (!jpegRows(*job, canvas, raw, row)) return {};
    return canvas.finish();
}

// ---- GIF ----

namespace {

// giflib empties its whole 4096-entry table at every clear code, so a stream that clears before every pixel costs
// thousands of times its size: 8192 x 8192 such pixels took 11 s. The reader follows the frame's codes as giflib
// takes them in (their widths grow as giflib's do) and ends the stream past a number of clears no encoder needs:
// one that clears only when the table is full needs fewer than 70,000 for 2^28 pixels.
constexpr std::uint32_t maxGifClears = 1u << 17;

struct GifReader {
    Stream in;
    bool inFrame = false;  // from the first frame's code size byte on
    int codeSize = 2;
    std::uint32_t blockLeft = 0, clears = 0, shift = 0;
    int held = 0, width = 0, running = 0, limit = 0;
    bool ended = false;

    void startFrame(int size) {
        inFrame = true;
        codeSize = size;
        restart();
    }
    void restart() {
        width = codeSize + 1;
        running = (1 << codeSize) + 2;
        limit = 1 << width;
    }
    // False once the frame has cleared too often.
    bool take(std::uint8_t byte) {
        if (blockLeft == 0) {
            blockLeft = byte;
            ended = ended || byte == 0;
            return true;
        }
        --blockLeft;
        if (ended) return true;
        shift |= std::uint32_t(byte) << held;
        for (held += 8; held >= width && !ended;) {
            const int code = int(shift & ((1u << width) - 1));
            shift >>= width;
            held -= width;
            if (running < 4097 && ++running > limit && width < 12) limit <<= 1, ++width;
            if (code == (1 << codeSize) + 1) ended = true;
            if (code == 1 << codeSize) {
                if (++clears > maxGifClears) return false;
                restart();
            }
        }
        return true;
    }
};

int readGif(GifFileType* gif, GifByteType* into, int n) {
    auto& reader = *static_cast<GifReader*>(gif->UserData);
    const std::size_t got = reader.in.read(into, std::size_t(std::max(n, 0)));
    if (reader.inFrame)
        for (std::size_t i = 0; i < got; ++i)
            if (!reader.take(into[i])) return 0;
    return int(got);
}

void closeGif(GifFileType* gif) { DGifCloseFile(gif, nullptr); }

// The first frame's LZW minimum code size, if it is one the format allows (2 to 8), read before the library meets it.
int gifCodeSize(const File& file) {
    Stream in(file, 10);
    const int flags = in.byte();
    in.skip(2);
    if (flags & 0x80) in.skip(3u << ((flags & 7) + 1));
    for (;;) {
        const int introducer = in.byte();
        if (introducer == 0x2C) {
            std::uint8_t descriptor[9];
            if (!in.readExactly(descriptor, sizeof descriptor)) return 0;
            if (descriptor[8] & 0x80) in.skip(3u << ((descriptor[8] & 7) + 1));
            const int codeSize = in.byte();
            return codeSize >= 2 && codeSize <= 8 ? codeSize : 0;
        }
        if (introducer != 0x21 || in.byte() < 0) return 0;
        for (int n = in.byte(); n != 0; n = in.byte()) {
            if (n < 0) return 0;
            in.skip(std::uint64_t(n));
        }
    }
}

}  // namespace

// The first frame on the logical screen; what it leaves uncovered is transparent.
Image decodeGif(const File& file, ImageWindow window) {
    const int codeSize = gifCodeSize(file);
    if (!codeSize) return {};
    GifReader reader{Stream(file)};
    int error = 0;
    const std::unique_ptr<GifFileType, Freeing<GifFileType, closeGif>> gif(DGifOpen(&reader, readGif, &error));
    if (!gif || !acceptable(std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight))) return {};
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return {};
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return {};
        int code = 0;
        GifByteType* data = nullptr;
        if (DGifGetExtension(gif.get(), &code, &data) == GIF_ERROR) return {};
        if (code == GRAPHICS_EXT_FUNC_CODE && data && data[0] >= 4) transparent = (data[1] & 1) ? data[4] : -1;
        while (data)
            if (DGifGetExtensionNext(gif.get(), &data) == GIF_ERROR) return {};
    }
    // The descriptor, its colour table and the code size byte are read here; the codes follow.
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
    reader.startFrame(codeSize);
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const auto screenWidth = std::uint32_t(gif->SWidth), screenHeight = std::uint32_t(gif->SHeight);
    if (!map || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        std::uint32_t(frame.Left + frame.Width) > screenWidth || std::uint32_t(frame.Top + frame.Height) > screenHeight)
        return {};

    Canvas canvas(screenWidth, screenHeight, window);
    const auto left = std::uint32_t(frame.Left), top = std::uint32_t(frame.Top);
    const auto width = std::uint32_t(frame.Width), height = std::uint32_t(frame.Height);
    std::vector<GifPixelType> line(width);
    bool bad = false;
    const auto colour = [&](std::uint32_t x, bool inFrame) -> Color32 {
        if (!inFrame || x < left || x - left >= width) return {0, 0, 0, 0};
        const int index = line[x - left];
        if (index >= map->ColorCount) {
            bad = true;
            return {};
        }
        const GifColorType& c = map->Colors[index];
        return {c.Red, c.Green, c.Blue, std::uint8_t(index == transparent ? 0 : 255)};
    };
    const auto take = [&](std::uint32_t y, bool inFrame) {
        canvas.fill(y, [&](std::uint32_t x) { return colour(x, inFrame); });
    };
    std::uint32_t remaining = 0;
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (!canvas.wants(y)) continue;
        if (y >= top && y - top < height)
            ++remaining;
        else
            take(y, false);
    }
    static constexpr std::uint32_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes && remaining > 0; ++pass) {
        const std::uint32_t step = frame.Interlace ? passStep[pass] : 1;
        for (std::uint32_t r = frame.Interlace ? passStart[pass] : 0; r < height && remaining > 0; r += step) {
            if (DGifGetLine(gif.get(), line.data(), int(width)) == GIF_ERROR) return {};
            if (!canvas.wants(top + r)) continue;
            take(top + r, true);
            if (bad) return {};
            --remaining;
        }
    }
    return canvas.finish();
}

// ---- WebP: the decoder needs the whole file in memory, so that is bounded ----

Image decodeWebp(const File& file, ImageWindow window) {
    if (file.size() > maxHeldInput) return {};
    std::vector<std::uint8_t> data(std::size_t(file.size()));
    if (!file.readAt(0, data.data(), data.size())) return {};
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK || features.has_animation ||
        !acceptable(std::uint32_t(features.width), std::uint32_t(features.height)))
        return {};
    Canvas canvas(std::uint32_t(features.width), std::uint32_t(features.height), window);
    // One cropped decode into `out` (w x h pixels from column x, row y). The decoder starts a crop on an even
    // column and row, so the crop is widened to one and the extra column or row dropped.
    const auto decode = [&](int x, int y, int w, int h, Color32* out) {
        const int x0 = x & ~1, y0 = y & ~1, cw = w + (x - x0), ch = h + (y - y0);
        std::vector<Color32> crop(std::size_t(cw) * std::size_t(ch));
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return false;
        config.options.use_cropping = 1;
        config.options.crop_left = x0;
        config.options.crop_top = y0;
        config.options.crop_width = cw;
        config.options.crop_height = ch;
        config.output.colorspace = MODE_RGBA;
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(crop.data());
        config.output.u.RGBA.stride = cw * 4;
        config.output.u.RGBA.size = crop.size() * 4;
        const bool ok = WebPDecode(data.data(), data.size(), &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
        if (!ok) return false;
        for (int r = 0; r < h; ++r)
            std::copy_n(&crop[std::size_t(r + y - y0) * std::size_t(cw) + std::size_t(x - x0)], w, out + std::size_t(r) * std::size_t(w));
        return true;
    };
    Color32 corner;
    if (!decode(0, 0, 1, 1, &corner)) return {};
    canvas.setTopLeft(corner);
    std::vector<Color32> area(std::size_t(canvas.columns()) * canvas.rows());
    if (!decode(int(canvas.left()), int(canvas.top()), int(canvas.columns()), int(canvas.rows()), area.data())) return {};
    for (std::uint32_t y = 0; y < canvas.rows(); ++y) {
        std::copy_n(&area[std::size_t(y) * canvas.columns()], canvas.columns(), canvas.windowRow(canvas.top() + y));
        canvas.written(canvas.top() + y);
    }
    return canvas.finish();
}

// ---- JPEG 2000 ----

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

// The codestream's size marker, read before the library allocates for it: the picture's size, its components and
// how many tiles hold it.
struct J2kSize {
    std::uint64_t width = 0, height = 0, components = 0, tiles = 0;
};

std::optional<J2kSize> j2kSize(const File& file, bool jp2) {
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
    if (!file.readAt(at, siz, sizeof siz) || be16(siz) != 0xFF4F || be16(siz + 2) != 0xFF51) return std::nullopt;
    const std::uint64_t x1 = be32(siz + 8), y1 = be32(siz + 12), x0 = be32(siz + 16), y0 = be32(siz + 20);
    const std::uint64_t tw = be32(siz + 24), th = be32(siz + 28), tx0 = be32(siz + 32), ty0 = be32(siz + 36);
    if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0) return std::nullopt;
    return J2kSize{x1 - x0, y1 - y0, be16(siz + 40), ((x1 - tx0 + tw - 1) / tw) * ((y1 - ty0 + th - 1) / th)};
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
Image decodeJpeg2000(const File& file, ImageWindow window, bool jp2) {
    const auto size = j2kSize(file, jp2);
    // The library keeps a few KiB for every tile, and a little more for each component of it, from the header on;
    // a tile's data it holds whole.
    if (!size || !acceptable(size->width, size->height) || size->components == 0 || size->components > 16 ||
        size->tiles * (4 + size->components) > 32768 || file.size() / size->tiles > maxHeldInput)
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
