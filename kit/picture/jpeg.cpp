// JPEG through libjpeg-turbo: the rows above the window skipped, the columns right of it cropped.
#include <jerror.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

struct JpegSource : jpeg_source_mgr {
    const File* file;
    std::uint64_t at = 0;
    bool ended = false;  // the file ended and an end marker was made up
    std::array<JOCTET, 1 << 16>* buffer;
};

struct JpegErrors : jpeg_error_mgr {
    std::jmp_buf jump;
};

struct JpegProgress : jpeg_progress_mgr {
    int maxScans = 0;
};

struct JpegJob {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSource source{};
    JpegProgress progress{};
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
    if (info->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > static_cast<JpegProgress*>(info->progress)->maxScans)
        jpegFail(info);
}

void quietJpeg(j_common_ptr) {}

// These two hold no object with a destructor: the library leaves them through longjmp.
bool jpegStart(JpegJob& job, const PictureLimits& limits) {
    if (setjmp(job.errors.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    if (!acceptable(info.image_width, info.image_height, limits)) return false;
    job.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // Progressive files keep every coefficient; past this the library fails instead of growing.
    info.mem->max_memory_to_use = long(limits.libraryMemory);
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

Image decodeJpeg(const File& file, ImageWindow window, const PictureLimits& limits) {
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
    job->progress.maxScans = int(std::min<std::uint32_t>(limits.jpegScans, 1u << 30));
    info.progress = &job->progress;
    if (!jpegStart(*job, limits)) return {};
    Canvas canvas(info.output_width, info.output_height, window);
    std::vector<JOCTET> raw;
    std::vector<Color32> row;
    if (!jpegRows(*job, canvas, raw, row)) return {};
    return canvas.finish();
}

}  // namespace s3d::picture
