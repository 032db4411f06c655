// The formats with a reference decoder of their own, each called for no more than the window and the corner:
// PNG (libspng), JPEG (libjpeg-turbo), GIF (giflib), TIFF (libtiff), WebP (libwebp) and JPEG 2000 (OpenJPEG).
#include <gif_lib.h>
#include <jerror.h>
#include <openjpeg.h>
#include <spng.h>
#include <tiffio.h>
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

#include "kit/image_decode.hpp"

namespace s3d::picture {

namespace {

// Free is an auto template parameter, so it takes destroy functions of any return type, such as
// TIFFClose or closeGif.
template <class T, auto Free>
struct Freeing {
    void operator()(T* p) const { Free(p); }
};

// What a decoder that must hold its whole input, or a whole tile of it, may take of the budget.
constexpr std::uint64_t maxHeldInput = std::uint64_t(48) << 20;

// ---- PNG ----

int readPng(spng_ctx*, void* user, void* into, std::size_t n) {
    // libspng's read callback must fill all n bytes; a short read ends the decode through
    // SPNG_IO_EOF.
    return static_cast<Stream*>(user)->readExactly(into, n) ? 0 : SPNG_IO_EOF;
}

// Adam7: the first column and the column step of each pass.
constexpr std::uint32_t adam7Start[7] = {0, 4, 0, 2, 0, 1, 0}, adam7Step[7] = {8, 8, 4, 4, 2, 2, 1};

}  // namespace

// Decodes rows only as far as the window needs, then stops; the rest of the file is never read.
Image decodePng(const File& file, ImageWindow window) {
    // The stream's Adler-32 comes after its last row: when the window ends above that, decoding stops before it can
    // be checked, and computing it is a tenth of the work for nothing. The chunks' CRCs are checked all the same.
    std::uint8_t header[24];
    // The first 24 bytes reach IHDR's height, a big-endian value at byte 20.
    if (!file.readAt(0, header, sizeof header)) return {};
    // The rows needed, from window.height but at least 1 and no more than the picture's height.
    const std::uint32_t rowsNeeded = std::min<std::uint32_t>(be32(header + 20), std::uint32_t(std::max(window.height, 1)));
    // This holds exactly when rowsNeeded is below the picture's height: height 100 and 40 rows
    // needed give 30 + 40 = 70 < 100, so the Adler-32 is skipped; 100 rows give 0 + 100, which is
    // not below 100.
    const bool endsEarly = (be32(header + 20) - rowsNeeded) / 2 + rowsNeeded < be32(header + 20);
    // in is declared before ctx, so the context is destroyed before the stream it reads from.
    Stream in(file);
    const std::unique_ptr<spng_ctx, Freeing<spng_ctx, spng_ctx_free>> ctx(spng_ctx_new(endsEarly ? SPNG_CTX_IGNORE_ADLER32 : 0));
    if (!ctx) return {};
    spng_ctx* const c = ctx.get();
    spng_set_png_stream(c, readPng, &in);
    // libspng itself refuses a header beyond maxWidth columns or maxPixels pixels.
    spng_set_image_limits(c, std::uint32_t(maxWidth), std::uint32_t(maxPixels));
    // The first limit is the largest chunk length PNG allows.
    spng_set_chunk_limits(c, 0x7FFFFFFF, std::size_t(8) << 20);  // text and other chunks kept in memory: 8 MiB
    // A bad CRC on a critical chunk fails the decode; an ancillary chunk with a bad CRC is
    // dropped.
    spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_ihdr ihdr{};
    // The header is read before any decoding and its size tested again here.
    if (spng_get_ihdr(c, &ihdr) || !acceptable(ihdr.width, ihdr.height)) return {};
    // A null buffer with SPNG_DECODE_PROGRESSIVE only starts decoding; rows then come one at a
    // time from spng_decode_row, and tRNS is applied to alpha.
    if (spng_decode_image(c, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE)) return {};

    // The canvas is sized for the whole picture; only the window's rows and the corner are kept.
    Canvas canvas(ihdr.width, ihdr.height, window);
    // One Color32 a column: RGBA8 output is 4 bytes a pixel, the size of a Color32.
    std::vector<Color32> row(ihdr.width);
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    for (;;) {
        // The row info comes first: it says which row, and which pass, the next decode delivers.
        spng_row_info info{};
        if (spng_get_row_info(c, &info)) return {};
        const int status = spng_decode_row(c, row.data(), row.size() * sizeof(Color32));
        // The last row comes back with SPNG_EOI, so that status still carries a row to use before
        // the loop ends.
        if (status != 0 && status != SPNG_EOI) return {};
        const std::uint32_t y = info.row_num;
        if (!interlaced) {
            // Without interlacing rows come top to bottom, and decoding stops once the window's
            // last row is in.
            if (canvas.wants(y)) canvas.put(y, row.data());
            if (y >= canvas.lastRow()) break;
        } else if (canvas.wants(y)) {
            // A pass writes only its own columns of the row.
            const std::uint32_t step = adam7Step[info.pass], first = adam7Start[info.pass];
            // Only pass 0 delivers column 0 of row 0, the picture's corner.
            if (y == 0 && first == 0) canvas.setTopLeft(row[0]);
            if (Color32* out = canvas.windowRow(y)) {
                // The first of this pass's columns at or right of the window's left edge: step 8
                // from column 4 with the window at 10 gives 4 + (10 - 4 + 7) / 8 * 8 = 12.
                std::uint32_t x = canvas.left() <= first ? first : first + (canvas.left() - first + step - 1) / step * step;
                for (; x < canvas.left() + canvas.columns(); x += step) out[x - canvas.left()] = row[x];
            }
        }
        // For an interlaced picture, once pass 6, the last, has passed the window, every pass has
        // delivered its pixels there.
        if (status == SPNG_EOI || (interlaced && info.pass == 6 && y >= canvas.lastRow())) break;
    }
    // Each pass fills only part of a row, so the rows are marked written only after all passes.
    if (interlaced)
        for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) canvas.written(y);
    return canvas.finish();
}

// ---- JPEG ----

namespace {

// More scans than any encoder writes: a file with thousands of tiny scans is a way to spend minutes.
constexpr int maxJpegScans = 128;

// Extends libjpeg's source manager so the callbacks can cast info->src back to it. at is the file
// offset of the next read.
struct JpegSource : jpeg_source_mgr {
    const File* file;
    std::uint64_t at = 0;
    bool ended = false;  // the file ended and an end marker was made up
    // Owned by decodeJpeg: 64 KiB reused by every fill.
    std::array<JOCTET, 1 << 16>* buffer;
};

// The jump point jpegFail returns to; jpegStart and jpegRows each set it with setjmp before
// calling into the library.
struct JpegErrors : jpeg_error_mgr {
    std::jmp_buf jump;
};

// All of one decode's libjpeg state, kept together on the heap.
struct JpegJob {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    JpegSource source{};
    jpeg_progress_mgr progress{};
    // Set when the output is CMYK and must be turned into RGB here.
    bool cmyk = false;
};

// The source needs no setting up or tearing down: the file and buffer are owned by the caller.
void jpegInit(j_decompress_ptr) {}
void jpegTerm(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr info) {
    auto& s = *static_cast<JpegSource*>(info->src);
    // Reads up to a whole buffer from at; 0 means the file has ended.
    std::size_t n = s.file->readSome(s.at, s.buffer->data(), s.buffer->size());
    s.at += n;
    if (n == 0) {
        // The end marker the file lacks; rows that needed more data are refused through JWRN_HIT_MARKER.
        (*s.buffer)[0] = 0xFF;
        (*s.buffer)[1] = JPEG_EOI;
        // Every fill after the end gives another made-up end marker, and ended stays true.
        n = 2;
        s.ended = true;
    }
    s.next_input_byte = s.buffer->data();
    s.bytes_in_buffer = n;
    // TRUE means data was always provided; the source never suspends.
    return TRUE;
}

// Negative or zero skips are ignored.
void jpegSkip(j_decompress_ptr info, long n) {
    auto& s = *static_cast<JpegSource*>(info->src);
    if (n <= 0) return;
    // A skip inside the buffered bytes only moves the pointer.
    if (std::size_t(n) <= s.bytes_in_buffer) {
        s.next_input_byte += n;
        s.bytes_in_buffer -= std::size_t(n);
    } else {
        // A longer skip moves the file offset by the part not yet buffered and empties the buffer,
        // so the next fill reads from there: 100 bytes buffered and a skip of 300 add 200 to at.
        s.at += std::uint64_t(n) - s.bytes_in_buffer;
        s.bytes_in_buffer = 0;
    }
}

// Jumps back to whichever of jpegStart or jpegRows last set the jump point; it never returns.
[[noreturn]] void jpegFail(j_common_ptr info) { std::longjmp(static_cast<JpegErrors*>(info->err)->jump, 1); }

// Warnings that mean the pixels would be made up rather than decoded.
void jpegMessage(j_common_ptr info, int level) {
    // Levels 0 and above are trace messages; only warnings (-1) are looked at.
    if (level >= 0) return;
    switch (info->err->msg_code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        // Each of these cases falls through to jpegFail, so any of these warnings ends the decode
        // as an error.
        case JWRN_BOGUS_PROGRESSION: jpegFail(info);
        default: break;
    }
}

// Called by the library as it works; a file past maxJpegScans scans is failed at once.
void jpegProgress(j_common_ptr info) {
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxJpegScans)
        jpegFail(info);
}

// Drops libjpeg's printed messages.
void quietJpeg(j_common_ptr) {}

// These two hold no object with a destructor: the library leaves them through longjmp.
bool jpegStart(JpegJob& job) {
    // setjmp gives nonzero when jpegFail jumps back; the decode then fails.
    if (setjmp(job.errors.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    // The size is tested after the header and before start_decompress allocates for it.
    if (!acceptable(info.image_width, info.image_height)) return false;
    // CMYK and YCCK files are decoded to CMYK and converted below.
    job.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // libjpeg-turbo's extended RGBA output writes 4 bytes a pixel in Color32's order.
    info.out_color_space = job.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    // Progressive files keep every coefficient; past this the library fails instead of growing.
    info.mem->max_memory_to_use = long(maxHeldInput);
    // A false return means the library suspended, which this source never does, and is treated as
    // a failure.
    if (!jpeg_start_decompress(&info)) return false;
    // Progressive files are read whole at the start: one that ended early would give made-up detail.
    return !(jpeg_has_multiple_scans(&info) && job.source.ended);
}

// Reads rows from the top down to the window's last, skipping those above it.
bool jpegRows(JpegJob& job, Canvas& canvas, std::vector<JOCTET>& raw, std::vector<Color32>& row) {
    if (setjmp(job.errors.jump)) return false;
    jpeg_decompress_struct& info = job.info;
    // Columns up to one past the window's last, so that the last one is upsampled as in a whole decode.
    JDIMENSION x = 0, width = std::min(info.output_width, canvas.left() + canvas.columns() + 1);
    // With x at 0 the crop keeps the left edge, so output column i is picture column i. When the
    // window reaches the right edge, whole rows are decoded.
    if (width < info.output_width) jpeg_crop_scanline(&info, &x, &width);
    // Sized after the crop, which changes output_width.
    raw.resize(std::size_t(info.output_width) * 4);
    row.resize(info.output_width);
    JSAMPROW line = raw.data();
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (!canvas.wants(y)) {
            // The rows above the window are skipped in one call: from row 0 with the window's top
            // at 500, 500 rows are skipped and y becomes 499, then 500 after the increment.
            const JDIMENSION skip = canvas.top() - y;
            if (jpeg_skip_scanlines(&info, skip) != skip) return false;
            y = canvas.top() - 1;
            continue;
        }
        // A row not delivered means the library failed.
        if (jpeg_read_scanlines(&info, &line, 1) != 1) return false;
        if (job.cmyk) {
            // Adobe's files store the inks inverted.
            const bool inverted = info.saw_Adobe_marker;
            for (std::size_t i = 0; i < row.size(); ++i) {
                const JOCTET* p = raw.data() + i * 4;
                const auto ink = [&](int k) { return inverted ? 255 - p[k] : p[k]; };
                // A plain conversion with no colour profile: each colour is its inverse ink scaled
                // by the inverse black. Ink 128 with no black gives 127; full black gives 0.
                const auto channel = [&](int k) { return std::uint8_t((255 - ink(k)) * (255 - ink(3)) / 255); };
                row[i] = {channel(0), channel(1), channel(2), 255};
            }
        } else {
            // RGBA bytes copied straight into Color32s; raw and row hold the same number of
            // pixels.
            std::memcpy(row.data(), raw.data(), raw.size());
        }
        canvas.put(y, row.data());
    }
    return true;
}

}  // namespace

Image decodeJpeg(const File& file, ImageWindow window) {
    // The job and the 64 KiB buffer are heap-allocated.
    auto job = std::make_unique<JpegJob>();
    auto buffer = std::make_unique<std::array<JOCTET, 1 << 16>>();
    jpeg_decompress_struct& info = job->info;
    // The error manager is set up before the decompressor is created.
    info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpegFail;
    job->errors.emit_message = jpegMessage;
    job->errors.output_message = quietJpeg;
    jpeg_create_decompress(&info);
    // Destroys the decompressor on every return, including after a longjmp made jpegStart or
    // jpegRows return false.
    const std::unique_ptr<jpeg_decompress_struct, Freeing<jpeg_decompress_struct, jpeg_destroy_decompress>> owner(&info);
    JpegSource& source = job->source;
    source.file = &file;
    source.buffer = buffer.get();
    source.init_source = jpegInit;
    source.fill_input_buffer = jpegFill;
    source.skip_input_data = jpegSkip;
    // libjpeg's own restart-marker recovery.
    source.resync_to_restart = jpeg_resync_to_restart;
    source.term_source = jpegTerm;
    info.src = &source;
    job->progress.progress_monitor = jpegProgress;
    info.progress = &job->progress;
    // On false the picture is refused before any canvas exists.
    if (!jpegStart(*job)) return {};
    // The canvas takes the output size, which the start of decompression fixed.
    Canvas canvas(info.output_width, info.output_height, window);
    std::vector<JOCTET> raw;
    std::vector<Color32> row;
    // Any failure while reading rows refuses the whole picture.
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

// Wraps the stream giflib reads through and follows the frame's LZW codes without decoding them.
// shift holds bits not yet formed into a code and held how many; running counts codes as the
// decoder's table grows, and limit is where the code width next grows.
struct GifReader {
    Stream in;
    bool inFrame = false;  // from the first frame's code size byte on
    int codeSize = 2;
    // blockLeft is the bytes left in the current sub-block; at 0 the next byte is a sub-block
    // length.
    std::uint32_t blockLeft = 0, clears = 0, shift = 0;
    // width is the current code width in bits.
    int held = 0, width = 0, running = 0, limit = 0;
    bool ended = false;

    // Called once the frame's code size byte has been read; from then on every byte is tracked.
    void startFrame(int size) {
        inFrame = true;
        codeSize = size;
        restart();
    }
    // Back to the start of a code table: code size 8 gives width 9, running 258 (past the clear
    // and end codes) and limit 512.
    void restart() {
        width = codeSize + 1;
        running = (1 << codeSize) + 2;
        limit = 1 << width;
    }
    // False once the frame has cleared too often.
    bool take(std::uint8_t byte) {
        // A length byte; a zero length ends the frame's data, and later bytes are then only
        // counted, not decoded.
        if (blockLeft == 0) {
            blockLeft = byte;
            ended = ended || byte == 0;
            return true;
        }
        --blockLeft;
        // After the end code or terminator the rest of the data is passed through.
        if (ended) return true;
        // GIF packs codes from the least significant bit up, so each byte goes above the bits
        // already held.
        shift |= std::uint32_t(byte) << held;
        for (held += 8; held >= width && !ended;) {
            const int code = int(shift & ((1u << width) - 1));
            shift >>= width;
            held -= width;
            // The width grows when running passes limit, up to 12 bits: code size 2 starts at
            // width 3, running 6, limit 8, and the third code takes running to 9 and the width to
            // 4.
            if (running < 4097 && ++running > limit && width < 12) limit <<= 1, ++width;
            // The end-of-information code: the rest of the stream is not followed.
            if (code == (1 << codeSize) + 1) ended = true;
            // A clear code resets the widths and counts towards maxGifClears.
            if (code == 1 << codeSize) {
                if (++clears > maxGifClears) return false;
                restart();
            }
        }
        return true;
    }
};

// giflib's input callback: reads what it asks for, then feeds each byte to the reader once the
// frame has begun.
int readGif(GifFileType* gif, GifByteType* into, int n) {
    auto& reader = *static_cast<GifReader*>(gif->UserData);
    const std::size_t got = reader.in.read(into, std::size_t(std::max(n, 0)));
    // A frame that clears too often gives a count of 0, which giflib takes as a failed read.
    if (reader.inFrame)
        for (std::size_t i = 0; i < got; ++i)
            if (!reader.take(into[i])) return 0;
    return int(got);
}

// Deleter for the GifFileType; the close error code is not looked at.
void closeGif(GifFileType* gif) { DGifCloseFile(gif, nullptr); }

// The first frame's LZW minimum code size, if it is one the format allows (2 to 8), read before the library meets it.
int gifCodeSize(const File& file) {
    // The stream starts at 10, the packed byte of the screen descriptor.
    Stream in(file, 10);
    const int flags = in.byte();
    // Skips the background colour index and the aspect ratio.
    in.skip(2);
    // Skips the global colour table, sized as in the header.
    if (flags & 0x80) in.skip(3u << ((flags & 7) + 1));
    for (;;) {
        const int introducer = in.byte();
        // An image descriptor: its 9 bytes after the separator end with the packed byte, then a
        // local table may follow before the code size byte.
        if (introducer == 0x2C) {
            std::uint8_t descriptor[9];
            if (!in.readExactly(descriptor, sizeof descriptor)) return 0;
            if (descriptor[8] & 0x80) in.skip(3u << ((descriptor[8] & 7) + 1));
            const int codeSize = in.byte();
            // Any size outside 2 to 8 gives 0, which decodeGif refuses.
            return codeSize >= 2 && codeSize <= 8 ? codeSize : 0;
        }
        // Anything other than an extension, including the end of the file, gives 0; after the
        // introducer the label byte is read.
        if (introducer != 0x21 || in.byte() < 0) return 0;
        // Sub-blocks are skipped until the zero length; the end of the file gives 0.
        for (int n = in.byte(); n != 0; n = in.byte()) {
            if (n < 0) return 0;
            in.skip(std::uint64_t(n));
        }
    }
}

}  // namespace

// The first frame on the logical screen; what it leaves uncovered is transparent.
Image decodeGif(const File& file, ImageWindow window) {
    // The code size is read ahead so the reader can follow the codes from the first byte of frame
    // data.
    const int codeSize = gifCodeSize(file);
    if (!codeSize) return {};
    // A second stream from the start of the file, the one giflib reads through.
    GifReader reader{Stream(file)};
    int error = 0;
    // DGifOpen reads the header and screen descriptor through readGif.
    const std::unique_ptr<GifFileType, Freeing<GifFileType, closeGif>> gif(DGifOpen(&reader, readGif, &error));
    if (!gif || !acceptable(std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight))) return {};
    // The index from the graphic control extension before the frame; -1 when there is none or its
    // flag is clear.
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return {};
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) return {};
        int code = 0;
        GifByteType* data = nullptr;
        if (DGifGetExtension(gif.get(), &code, &data) == GIF_ERROR) return {};
        // The block is at least 4 bytes: bit 0 of its flags turns transparency on, and the index
        // is its fourth byte. A later control extension replaces an earlier one.
        if (code == GRAPHICS_EXT_FUNC_CODE && data && data[0] >= 4) transparent = (data[1] & 1) ? data[4] : -1;
        // The remaining sub-blocks of the extension are read and dropped.
        while (data)
            if (DGifGetExtensionNext(gif.get(), &data) == GIF_ERROR) return {};
    }
    // The descriptor, its colour table and the code size byte are read here; the codes follow.
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return {};
    // From here every byte giflib reads is frame data, so the reader starts following codes at the
    // size gifCodeSize found.
    reader.startFrame(codeSize);
    const GifImageDesc& frame = gif->Image;
    // The frame's own table, else the global one; with neither the picture is refused.
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    const auto screenWidth = std::uint32_t(gif->SWidth), screenHeight = std::uint32_t(gif->SHeight);
    // The frame must lie wholly inside the logical screen.
    if (!map || frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
        std::uint32_t(frame.Left + frame.Width) > screenWidth || std::uint32_t(frame.Top + frame.Height) > screenHeight)
        return {};

    // The canvas is the screen's size; the frame is placed on it at left and top.
    Canvas canvas(screenWidth, screenHeight, window);
    const auto left = std::uint32_t(frame.Left), top = std::uint32_t(frame.Top);
    const auto width = std::uint32_t(frame.Width), height = std::uint32_t(frame.Height);
    std::vector<GifPixelType> line(width);
    bool bad = false;
    // The colour at screen column x of the line just read. Outside the frame it is transparent
    // black, and the transparent index gives alpha 0.
    const auto colour = [&](std::uint32_t x, bool inFrame) -> Color32 {
        if (!inFrame || x < left || x - left >= width) return {0, 0, 0, 0};
        const int index = line[x - left];
        // An index past the table's end marks the picture bad; it is refused after the row.
        if (index >= map->ColorCount) {
            bad = true;
            return {};
        }
        const GifColorType& c = map->Colors[index];
        return {c.Red, c.Green, c.Blue, std::uint8_t(index == transparent ? 0 : 255)};
    };
    // Fills the window's columns of row y, and the corner when y is 0.
    const auto take = [&](std::uint32_t y, bool inFrame) {
        if (y == 0) canvas.setTopLeft(colour(0, inFrame));
        if (Color32* out = canvas.windowRow(y)) {
            for (std::uint32_t x = 0; x < canvas.columns(); ++x) out[x] = colour(canvas.left() + x, inFrame);
            canvas.written(y);
        }
    };
    // Counts the window's rows that need frame data; the other wanted rows are filled transparent
    // at once.
    std::uint32_t remaining = 0;
    for (std::uint32_t y = 0; y <= canvas.lastRow(); ++y) {
        if (!canvas.wants(y)) continue;
        if (y >= top && y - top < height)
            ++remaining;
        else
            take(y, false);
    }
    // GIF interlacing stores every 8th row from 0, every 8th from 4, every 4th from 2, then every
    // 2nd from 1.
    static constexpr std::uint32_t passStart[4] = {0, 4, 2, 1}, passStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    // Reading stops once every wanted row is in: with a 1000-row plain frame and a window of rows
    // 0 to 9, only 10 lines are decoded.
    for (int pass = 0; pass < passes && remaining > 0; ++pass) {
        const std::uint32_t step = frame.Interlace ? passStep[pass] : 1;
        for (std::uint32_t r = frame.Interlace ? passStart[pass] : 0; r < height && remaining > 0; r += step) {
            // Lines come in file order, so a line outside the window must still be read before the
            // next.
            if (DGifGetLine(gif.get(), line.data(), int(width)) == GIF_ERROR) return {};
            if (!canvas.wants(top + r)) continue;
            take(top + r, true);
            // An index outside the colour table refuses the whole picture.
            if (bad) return {};
            --remaining;
        }
    }
    return canvas.finish();
}

// ---- TIFF ----

namespace {

// What libtiff may allocate at once, and what a strip's row or a tile may take here.
constexpr tmsize_t maxTiffBuffer = tmsize_t(24) << 20;

// The file and the offset of the next read, shared by libtiff's callbacks.
struct TiffIo {
    const File* file;
    std::uint64_t at = 0;
};

// A request of zero or fewer bytes reads nothing.
tmsize_t tiffRead(thandle_t h, void* into, tmsize_t n) {
    auto& io = *static_cast<TiffIo*>(h);
    const std::size_t got = n > 0 ? io.file->readSome(io.at, into, std::size_t(n)) : 0;
    io.at += got;
    return tmsize_t(got);
}
// The file is opened for reading, so any write fails.
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// Moves to the offset from the start, the current offset or the end, as whence says, and returns
// the new offset.
toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto& io = *static_cast<TiffIo*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? io.at : whence == SEEK_END ? io.file->size() : 0;
    io.at = base + offset;
    return io.at;
}
// Nothing to close: the File belongs to the caller.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffIo*>(h)->file->size(); }
// 0 says there is no mapping, so libtiff reads everything through tiffRead.
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) {}
// Drops libtiff's error and warning messages.
int quietTiff(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// What tiffLayout found: the picture's size and how its samples are laid out and turned into
// colour.
struct TiffLayout {
    std::uint32_t width = 0, height = 0;
    // Bits per sample, samples per pixel and the photometric interpretation.
    std::uint16_t bits = 1, samples = 1, photometric = 0;
    std::uint16_t colours = 1;  // samples that make the colour; an alpha sample may follow them
    std::uint16_t kept = 1;     // the samples used: the colour's and the alpha's
    bool alpha = false, premultiplied = false, separate = false, flipH = false, flipV = false;
    // The palette's red, green and blue tables, owned by libtiff.
    const std::uint16_t* map[3] = {};
    // True when the palette holds 16-bit values; false when an old writer stored 8-bit ones.
    bool map16 = false;
};

// Reads the tags of the current directory and refuses any layout the code below cannot turn into
// colours.
std::optional<TiffLayout> tiffLayout(TIFF* tif) {
    TiffLayout t;
    std::uint16_t planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, orientation = ORIENTATION_TOPLEFT;
    std::uint16_t compression = COMPRESSION_NONE, extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Width and length must be present; the other tags take libtiff's defaults.
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height)) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // The count and kinds of extra samples; left at 0 and null when the tag is absent.
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // Only unsigned integer samples are read.
    if (!acceptable(t.width, t.height) || format != SAMPLEFORMAT_UINT) return std::nullopt;
    // Without a photometric tag it is guessed from the colour samples: 4 samples with 1 extra
    // leave 3, which is RGB.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric)) {
        const int colours = t.samples - extraCount;
        if (colours != 1 && colours != 3) return std::nullopt;
        t.photometric = colours == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
    }
    if (t.photometric == PHOTOMETRIC_YCBCR) {
        // libtiff's JPEG codec converts to RGB itself; other YCbCr layouts are not read here.
        if (compression != COMPRESSION_JPEG || !TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return std::nullopt;
        // libtiff now hands back RGB, so it is treated as RGB from here on.
        t.photometric = PHOTOMETRIC_RGB;
    }
    const std::uint16_t b = t.bits;
    switch (t.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            // Grey takes 1, 2, 4, 8 or 16 bits.
            if (b != 1 && b != 2 && b != 4 && b != 8 && b != 16) return std::nullopt;
            break;
        case PHOTOMETRIC_PALETTE: {
            // A palette takes 1 to 8 bits and needs its colour map. Any entry of 256 or more marks
            // a 16-bit map; a map with every entry below 256 is used as 8-bit values.
            if ((b != 1 && b != 2 && b != 4 && b != 8) ||
                !TIFFGetField(tif, TIFFTAG_COLORMAP, &t.map[0], &t.map[1], &t.map[2]))
                return std::nullopt;
            // Old writers put 8-bit values in the 16-bit map.
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < (1 << b); ++i) t.map16 = t.map16 || t.map[c][i] >= 256;
            break;
        }
        case PHOTOMETRIC_RGB:
            // RGB takes 8 or 16 bits a sample.
            if (b != 8 && b != 16) return std::nullopt;
            t.colours = 3;
            break;
        // Only 8-bit CMYK inks are read.
        case PHOTOMETRIC_SEPARATED: {
            std::uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
            if (b != 8 || inks != INKSET_CMYK) return std::nullopt;
            t.colours = 4;
            break;
        }
        default: return std::nullopt;
    }
    // Too few samples for the colours refuses the picture.
    if (t.samples < t.colours) return std::nullopt;
    // An alpha sample as libtiff's own RGBA reader takes it; only an associated one is stored premultiplied.
    if (t.samples > t.colours) {
        // The kind of the first extra sample; with no ExtraSamples tag it is unspecified.
        const std::uint16_t kind = extraCount ? extra[0] : EXTRASAMPLE_UNSPECIFIED;
        // Alpha when the tag says so, or, with more than three samples, when any extra sample is
        // listed or the picture is RGB: RGB with 4 samples and no tag has alpha.
        t.alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
                  (t.samples > 3 && (extraCount > 0 || t.photometric == PHOTOMETRIC_RGB));
        // Only associated alpha is stored premultiplied and undone in colour.
        t.premultiplied = t.alpha && kind == EXTRASAMPLE_ASSOCALPHA;
    }
    // Samples past these, such as a second extra sample, are not kept.
    t.kept = std::uint16_t(t.colours + (t.alpha ? 1 : 0));
    // With one sample there is only one plane, whatever the tag says.
    t.separate = planar == PLANARCONFIG_SEPARATE && t.samples > 1;
    t.flipH = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_RIGHTTOP ||
              orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT;
    t.flipV = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_RIGHTBOT ||
              orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_LEFTBOT;
    return t;
}

// The samples of the corner and of the window, gathered strip by strip or tile by tile, then made colours.
class TiffSamples {
public:
    // window_ keeps kept 16-bit samples for each window pixel, and corner_ one pixel's worth,
    // until finish turns them into colours.
    TiffSamples(const TiffLayout& t, Canvas& canvas) : t_(t), canvas_(canvas) {
        window_.resize(std::size_t(canvas.columns()) * canvas.rows() * t.kept);
        corner_.resize(t.kept);
        // The shown corner is the file's last row when the picture is flipped vertically, and its
        // last column when flipped horizontally.
        cornerRow_ = fileRow(0);
        cornerColumn_ = t.flipH ? t.width - 1 : 0;
        // The first file column the window needs. Width 100, window from 10 with 20 columns,
        // flipped: 100 - 10 - 20 = 70, and file columns 70 to 89 show as columns 29 down to 10.
        firstColumn_ = t.flipH ? t.width - canvas.left() - canvas.columns() : canvas.left();
    }

    // A flip is its own inverse, so this also maps a file row to its shown row.
    std::uint32_t fileRow(std::uint32_t y) const { return t_.flipV ? t_.height - 1 - y : y; }
    std::uint32_t cornerRow() const { return cornerRow_; }
    std::uint32_t cornerColumn() const { return cornerColumn_; }
    std::uint32_t firstColumn() const { return firstColumn_; }
    // Whether the shown row of file row row lies in the window.
    bool windowHas(std::uint32_t row) const { return canvas_.inWindow(fileRow(row)); }

    // Row `row` of the file, holding columns from `first` on (`count` of them) with `perPixel` samples each, the
    // first of which is sample `sample`.
    void take(std::uint32_t row, std::uint32_t sample, const std::uint8_t* data, std::uint32_t first,
              std::uint32_t count, std::uint32_t perPixel) {
        // Sample s of the given column. libtiff hands back 16-bit samples in host order; depths
        // below 8 are packed from the most significant bit, so 4-bit sample 3 is the low nibble of
        // byte 1.
        const auto value = [&](std::uint32_t column, std::uint32_t s) -> std::uint16_t {
            const std::size_t i = std::size_t(column - first) * perPixel + s;
            switch (t_.bits) {
                case 8: return data[i];
                case 16: {
                    std::uint16_t v;
                    std::memcpy(&v, data + i * 2, 2);
                    return v;
                }
                default: {
                    const std::size_t bit = i * t_.bits;
                    return std::uint16_t((data[bit / 8] >> (8 - t_.bits - bit % 8)) & ((1u << t_.bits) - 1));
                }
            }
        };
        // How many of the call's samples are kept: a contiguous row of 5 samples with 4 kept uses
        // 4, a single plane uses 1.
        const std::uint32_t end = first + count, used = std::min<std::uint32_t>(perPixel, t_.kept - sample);
        // The corner is taken whether or not it lies in the window.
        if (row == cornerRow_ && cornerColumn_ >= first && cornerColumn_ < end)
            for (std::uint32_t s = 0; s < used; ++s) corner_[sample + s] = value(cornerColumn_, s);
        if (!windowHas(row)) return;
        // The shown row, by the same flip as fileRow.
        const std::uint32_t y = t_.flipV ? t_.height - 1 - row : row;
        // Only the columns of this call that fall in the window.
        const std::uint32_t from = std::max(first, firstColumn_), to = std::min(end, firstColumn_ + canvas_.columns());
        for (std::uint32_t column = from; column < to; ++column) {
            const std::uint32_t x = t_.flipH ? t_.width - 1 - column : column;
            // Stored at the pixel's shown position in the window, sample by sample.
            std::uint16_t* out = &window_[(std::size_t(y - canvas_.top()) * canvas_.columns() + (x - canvas_.left())) * t_.kept];
            for (std::uint32_t s = 0; s < used; ++s) out[sample + s] = value(column, s);
        }
    }

    // Runs once, after every plane of every row is in, since a colour needs all its samples.
    void finish() {
        canvas_.setTopLeft(colour(corner_.data()));
        for (std::uint32_t y = 0; y < canvas_.rows(); ++y) {
            Color32* out = canvas_.windowRow(canvas_.top() + y);
            for (std::uint32_t x = 0; x < canvas_.columns(); ++x)
                out[x] = colour(&window_[(std::size_t(y) * canvas_.columns() + x) * t_.kept]);
            canvas_.written(canvas_.top() + y);
        }
    }

private:
    // Turns one pixel's kept samples into a colour by the photometric interpretation.
    Color32 colour(const std::uint16_t* s) const {
        // The largest sample value: 65535 for 16 bits, 1 for 1 bit.
        const std::uint32_t max = (1u << t_.bits) - 1;
        const auto v8 = [&](std::uint16_t v) { return scaleTo8(v, max); };
        Color32 c;
        switch (t_.photometric) {
            // Min-is-white is inverted grey: 0 shows as white.
            case PHOTOMETRIC_MINISWHITE: c.r = c.g = c.b = std::uint8_t(255 - v8(s[0])); break;
            case PHOTOMETRIC_MINISBLACK: c.r = c.g = c.b = v8(s[0]); break;
            case PHOTOMETRIC_PALETTE: {
                // A 16-bit map gives its top byte; an 8-bit map is used as it is.
                const auto entry = [&](int k) { return std::uint8_t(t_.map16 ? t_.map[k][s[0]] >> 8 : t_.map[k][s[0]]); };
                c = {entry(0), entry(1), entry(2), 255};
                break;
            }
            case PHOTOMETRIC_SEPARATED: {
                // 8-bit inks without a colour profile: each colour is its inverse ink scaled by
                // the inverse black.
                const int k = 255 - s[3];
                c = {std::uint8_t(k * (255 - s[0]) / 255), std::uint8_t(k * (255 - s[1]) / 255),
                     std::uint8_t(k * (255 - s[2]) / 255), 255};
                break;
            }
            default: c = {v8(s[0]), v8(s[1]), v8(s[2]), 255};
        }
        if (!t_.alpha) return c;
        // The alpha sample follows the colour samples.
        c.a = v8(s[t_.colours]);
        // Premultiplied colours are divided back by alpha with rounding: red 64 at alpha 128 gives
        // (16320 + 64) / 128 = 128. Zero alpha leaves the colours as they are.
        if (t_.premultiplied && c.a > 0) {
            const auto straight = [&](std::uint8_t v) { return std::uint8_t(std::min(255, (v * 255 + c.a / 2) / c.a)); };
            c = {straight(c.r), straight(c.g), straight(c.b), c.a};
        }
        return c;
    }

    const TiffLayout& t_;
    Canvas& canvas_;
    std::vector<std::uint16_t> window_, corner_;
    std::uint32_t cornerRow_ = 0, cornerColumn_ = 0, firstColumn_ = 0;
};

// Compressed strips decode from their first row on, so the rows before a needed one in its strip are read too.
bool tiffStrips(TIFF* tif, const TiffLayout& t, TiffSamples& samples, const std::vector<std::uint32_t>& rows) {
    // Without a RowsPerStrip tag the whole picture is one strip; the value is held to 1 through
    // the height.
    std::uint32_t perStrip = t.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
    perStrip = std::clamp<std::uint32_t>(perStrip, 1, t.height);
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // One scanline of one plane; its buffer is bounded like every other allocation here.
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || lineSize > maxTiffBuffer) return false;
    std::vector<std::uint8_t> line(static_cast<std::size_t>(lineSize));
    // Separate planes are read only as far as the kept samples; samples past them are never read.
    const std::uint32_t planes = t.separate ? t.kept : 1, perPixel = t.separate ? 1 : t.samples;
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        std::uint32_t next = 0;  // the row after the last one read in this plane
        bool started = false;
        // Rows come sorted ascending, so reading within a strip only moves forward.
        for (const std::uint32_t row : rows) {
            const std::uint32_t stripStart = row / perStrip * perStrip;
            // libtiff holds a strip's compressed bytes whole while it decodes from them.
            if (TIFFGetStrileByteCount(tif, TIFFComputeStrip(tif, row, std::uint16_t(plane))) > std::uint64_t(maxTiffBuffer))
                return false;
            // Continues from the row after the last one read when that lies in the same strip and
            // not past this row; otherwise starts at the strip's top. With 16 rows a strip, rows 5
            // and 9 read 0-5 then 6-9; rows 5 and 20 read 0-5 then 16-20.
            std::uint32_t from = started && next > stripStart && next <= row ? next : stripStart;
            // Uncompressed lines can be read where they are, without their strip's earlier rows.
            if (compression == COMPRESSION_NONE) from = row;
            // libtiff cannot read compressed scanlines out of order within a strip, so the lines
            // before the wanted one are read and dropped.
            for (std::uint32_t r = from; r <= row; ++r)
                if (TIFFReadScanline(tif, line.data(), r, std::uint16_t(plane)) < 0) return false;
            started = true;
            next = row + 1;
            // The plane number is the first sample's index; a contiguous row has a single plane
            // holding every sample.
            samples.take(row, plane, line.data(), 0, t.width, perPixel);
        }
    }
    return true;
}

bool tiffTiles(TIFF* tif, const TiffLayout& t, TiffSamples& samples, const std::vector<std::uint32_t>& rows,
               Canvas& canvas) {
    // Tiles need both sizes and neither may be 0.
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
        return false;
    // The bytes of a whole tile of one plane, and of one row within it.
    const tmsize_t tileSize = TIFFTileSize(tif), rowSize = TIFFTileRowSize(tif);
    if (tileSize <= 0 || rowSize <= 0 || tileSize > maxTiffBuffer) return false;
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
    const std::uint32_t planes = t.separate ? t.kept : 1, perPixel = t.separate ? 1 : t.samples;
    // The window's first and last file columns.
    const std::uint32_t windowFirst = samples.firstColumn(), windowLast = windowFirst + canvas.columns() - 1;
    for (std::uint32_t plane = 0; plane < planes; ++plane) {
        for (std::size_t i = 0; i < rows.size();) {
            // Rows are grouped into bands that share a row of tiles.
            const std::uint32_t tileTop = rows[i] / tileHeight * tileHeight;
            std::size_t end = i;
            while (end < rows.size() && rows[end] < tileTop + tileHeight) ++end;
            // The tile columns this band of rows needs: the window's, and the corner's where it lies in the band.
            bool window = false, corner = false;
            // Whether any row of the band lies in the window, and whether the corner's does.
            for (std::size_t k = i; k < end; ++k) {
                window = window || samples.windowHas(rows[k]);
                corner = corner || rows[k] == samples.cornerRow();
            }
            // The band's tile columns: the window's span, and the corner's tile when the corner's
            // row is in the band, sorted and without repeats.
            std::vector<std::uint32_t> columns;
            if (corner) columns.push_back(samples.cornerColumn() / tileWidth);
            if (window)
                for (std::uint32_t c = windowFirst / tileWidth; c <= windowLast / tileWidth; ++c) columns.push_back(c);
            std::sort(columns.begin(), columns.end());
            columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
            for (const std::uint32_t c : columns) {
                // The tile's index, used to check its stored size before libtiff reads it.
                const std::uint32_t index = TIFFComputeTile(tif, c * tileWidth, tileTop, 0, std::uint16_t(plane));
                if (TIFFGetStrileByteCount(tif, index) > std::uint64_t(maxTiffBuffer) ||
                    TIFFReadTile(tif, tile.data(), c * tileWidth, tileTop, 0, std::uint16_t(plane)) < 0)
                    return false;
                // The last tile column may run past the picture: width 100 with tiles of 64 leaves
                // 36 columns in column 1.
                const std::uint32_t count = std::min(tileWidth, t.width - c * tileWidth);
                // Each row of the band starts (row - tileTop) tile rows into the tile.
                for (std::size_t k = i; k < end; ++k)
                    samples.take(rows[k], plane, tile.data() + std::size_t(rows[k] - tileTop) * std::size_t(rowSize),
                                 c * tileWidth, count, perPixel);
            }
            i = end;
        }
    }
    return true;
}

}  // namespace

// Reads only the rows and tiles that hold the corner and the window, strip by strip or tile by
// tile.
Image decodeTiff(const File& file, ImageWindow window) {
    TiffIo io{&file};
    // The open options cap libtiff's allocations and silence its messages.
    const std::unique_ptr<TIFFOpenOptions, Freeing<TIFFOpenOptions, TIFFOpenOptionsFree>> options(TIFFOpenOptionsAlloc());
    if (!options) return {};
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), maxTiffBuffer);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quietTiff, nullptr);
    // "r" opens for reading; "m" turns memory mapping off, so all access goes through tiffRead.
    const std::unique_ptr<TIFF, Freeing<TIFF, TIFFClose>> tif(TIFFClientOpenExt(
        "picture", "rm", &io, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap, options.get()));
    if (!tif) return {};
    const auto layout = tiffLayout(tif.get());
    if (!layout) return {};
    Canvas canvas(layout->width, layout->height, window);
    TiffSamples samples(*layout, canvas);
    // The corner's file row and every window row, sorted and without repeats so the strips are
    // read forwards.
    std::vector<std::uint32_t> rows = {samples.cornerRow()};
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) rows.push_back(samples.fileRow(y));
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Tiled and stripped files take different readers; either fills samples.
    const bool read = TIFFIsTiled(tif.get()) ? tiffTiles(tif.get(), *layout, samples, rows, canvas)
                                             : tiffStrips(tif.get(), *layout, samples, rows);
    if (!read) return {};
    // The colours are made only once every sample is in.
    samples.finish();
    return canvas.finish();
}

// ---- WebP: the decoder needs the whole file in memory, so that is bounded ----

Image decodeWebp(const File& file, ImageWindow window) {
    // WebP is decoded from memory, so a file above maxHeldInput (48 MiB) is refused before reading
    // it.
    if (file.size() > maxHeldInput) return {};
    std::vector<std::uint8_t> data(std::size_t(file.size()));
    if (!file.readAt(0, data.data(), data.size())) return {};
    WebPBitstreamFeatures features{};
    // Animated files are refused, and the size must pass acceptable.
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK || features.has_animation ||
        !acceptable(std::uint32_t(features.width), std::uint32_t(features.height)))
        return {};
    Canvas canvas(std::uint32_t(features.width), std::uint32_t(features.height), window);
    // One cropped decode into `out` (w x h pixels from column x, row y). The decoder starts a crop on an even
    // column and row, so the crop is widened to one and the extra column or row dropped.
    const auto decode = [&](int x, int y, int w, int h, Color32* out) {
        // x = 5, y = 3, w = 10, h = 4 crop from (4, 2) at 11 x 5, and the copy starts one column
        // and one row into the crop.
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
        // The decoder writes into crop, so WebPFreeDecBuffer has nothing of its own to free.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(crop.data());
        config.output.u.RGBA.stride = cw * 4;
        config.output.u.RGBA.size = crop.size() * 4;
        const bool ok = WebPDecode(data.data(), data.size(), &config) == VP8_STATUS_OK;
        WebPFreeDecBuffer(&config.output);
        if (!ok) return false;
        // Copies the requested rows and columns, dropping the extra ones.
        for (int r = 0; r < h; ++r)
            std::copy_n(&crop[std::size_t(r + y - y0) * std::size_t(cw) + std::size_t(x - x0)], w, out + std::size_t(r) * std::size_t(w));
        return true;
    };
    Color32 corner;
    // The corner is its own 1 x 1 decode at (0, 0).
    if (!decode(0, 0, 1, 1, &corner)) return {};
    canvas.setTopLeft(corner);
    std::vector<Color32> area(std::size_t(canvas.columns()) * canvas.rows());
    // The window is decoded as one crop.
    if (!decode(int(canvas.left()), int(canvas.top()), int(canvas.columns()), int(canvas.rows()), area.data())) return {};
    for (std::uint32_t y = 0; y < canvas.rows(); ++y) {
        // Each window row goes to the canvas and is marked written.
        std::copy_n(&area[std::size_t(y) * canvas.columns()], canvas.columns(), canvas.windowRow(canvas.top() + y));
        canvas.written(canvas.top() + y);
    }
    return canvas.finish();
}

// ---- JPEG 2000 ----

namespace {

// The file and the offset of the next read, shared by the OpenJPEG callbacks.
struct J2kStream {
    const File* file;
    std::uint64_t at = 0;
};

// At the end of the file OpenJPEG is told (OPJ_SIZE_T)-1.
OPJ_SIZE_T j2kRead(void* into, OPJ_SIZE_T n, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    const std::size_t got = s.file->readSome(s.at, into, n);
    s.at += got;
    return got ? got : OPJ_SIZE_T(-1);
}

// A skip is clamped between the start and the end of the file and returns the distance moved: at
// 100, a skip of -300 goes to 0 and returns -100.
OPJ_OFF_T j2kSkip(OPJ_OFF_T n, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    const std::uint64_t to = n < 0 ? s.at - std::min<std::uint64_t>(std::uint64_t(-n), s.at)
                                   : std::min<std::uint64_t>(s.at + std::uint64_t(n), s.file->size());
    const auto moved = OPJ_OFF_T(to) - OPJ_OFF_T(s.at);
    s.at = to;
    return moved;
}

// A seek to any offset from 0 to the size is accepted.
OPJ_BOOL j2kSeek(OPJ_OFF_T to, void* user) {
    auto& s = *static_cast<J2kStream*>(user);
    if (to < 0 || std::uint64_t(to) > s.file->size()) return OPJ_FALSE;
    s.at = std::uint64_t(to);
    return OPJ_TRUE;
}

// Drops OpenJPEG's messages.
void quietJ2k(const char*, void*) {}

// The codestream's size marker, read before the library allocates for it: the picture's size, its components and
// how many tiles hold it.
struct J2kSize {
    // tiles is the number of tiles that cover the picture on its tile grid.
    std::uint64_t width = 0, height = 0, components = 0, tiles = 0;
};

// Finds the codestream (inside the jp2c box for JP2) and reads its SIZ marker segment.
std::optional<J2kSize> j2kSize(const File& file, bool jp2) {
    std::uint64_t at = 0;
    if (jp2) {  // the top-level box that holds the codestream
        for (;;) {
            std::uint8_t box[16];
            if (!file.readAt(at, box, 8)) return std::nullopt;
            // The box length is big-endian; 1 means a 64-bit length follows the type.
            std::uint64_t length = be32(box), header = 8;
            if (length == 1) {
                if (!file.readAt(at + 8, box + 8, 8)) return std::nullopt;
                length = std::uint64_t(be32(box + 8)) << 32 | be32(box + 12), header = 16;
            }
            // The codestream box; its data starts after the header.
            if (std::memcmp(box + 4, "jp2c", 4) == 0) {
                at += header;
                break;
            }
            // A length shorter than the header, including 0 (a box that runs to the end), would
            // not move forward, so it fails.
            if (length < header) return std::nullopt;
            at += length;
        }
    }
    std::uint8_t siz[42];
    // SOC then SIZ; 42 bytes reach the component count at 40.
    if (!file.readAt(at, siz, sizeof siz) || be16(siz) != 0xFF4F || be16(siz + 2) != 0xFF51) return std::nullopt;
    // The reference grid's far edges at 8 and 12 and the picture's origin at 16 and 20.
    const std::uint64_t x1 = be32(siz + 8), y1 = be32(siz + 12), x0 = be32(siz + 16), y0 = be32(siz + 20);
    // The tile size at 24 and 28 and the tile grid's origin at 32 and 36.
    const std::uint64_t tw = be32(siz + 24), th = be32(siz + 28), tx0 = be32(siz + 32), ty0 = be32(siz + 36);
    // The tile origin may not lie past the picture's origin, and tile sides must be nonzero, so
    // the tile count below is at least 1.
    if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0) return std::nullopt;
    // Tiles per row times tiles per column, each rounded up: x1 1000 with tiles of 256 gives 4, y1
    // 600 gives 3, so 12 tiles.
    return J2kSize{x1 - x0, y1 - y0, be16(siz + 40), ((x1 - tx0 + tw - 1) / tw) * ((y1 - ty0 + th - 1) / th)};
}

// Scales a sample of prec bits to 0-255 with rounding; signed samples are first shifted up by half
// their range. Unsigned 12-bit 2048 gives 128.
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
    // memory is declared before stream, so it outlives the stream that points at it.
    J2kStream memory{&file};
    const OpjStream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    const OpjCodec codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return false;
    opj_stream_set_user_data(stream.get(), &memory, nullptr);
    // The stream's length is the whole file.
    opj_stream_set_user_data_length(stream.get(), file.size());
    opj_stream_set_read_function(stream.get(), j2kRead);
    opj_stream_set_skip_function(stream.get(), j2kSkip);
    opj_stream_set_seek_function(stream.get(), j2kSeek);
    opj_set_info_handler(codec.get(), quietJ2k, nullptr);
    opj_set_warning_handler(codec.get(), quietJ2k, nullptr);
    opj_set_error_handler(codec.get(), quietJ2k, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    // Strict mode makes a cut codestream fail instead of decoding what there is of it.
    if (!opj_setup_decoder(codec.get(), &parameters) || !opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE)) return false;
    opj_image_t* header = nullptr;
    const bool read = opj_read_header(stream.get(), codec.get(), &header);
    const OpjImage image(header);
    if (!read || !image) return false;
    const OPJ_UINT32 n = image->numcomps;
    // CMYK and e-YCC are refused; other spaces are read as grey, RGB or sYCC by component count.
    if (n == 0 || image->color_space == OPJ_CLRSPC_CMYK || image->color_space == OPJ_CLRSPC_EYCC) return false;
    // The area's position on the reference grid, offset by the picture's origin.
    const std::uint64_t gx = std::uint64_t(image->x0) + x, gy = std::uint64_t(image->y0) + y;
    // With a decode area set, only the tiles and code blocks under it are decoded.
    if (!opj_set_decode_area(codec.get(), image.get(), OPJ_INT32(gx), OPJ_INT32(gy), OPJ_INT32(gx + w), OPJ_INT32(gy + h)) ||
        !opj_decode(codec.get(), stream.get(), image.get()))
        return false;
    // At most four components are used: colour and alpha.
    const OPJ_UINT32 used = std::min<OPJ_UINT32>(n, 4);
    for (OPJ_UINT32 i = 0; i < used; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        // dx and dy divide below, so neither may be 0.
        if (!c.data || c.w == 0 || c.h == 0 || c.dx == 0 || c.dy == 0) return false;
    }
    // A subsampled component gives each pixel the sample whose cell holds it.
    const auto sample = [&](OPJ_UINT32 ci, std::uint64_t px, std::uint64_t py) {
        const opj_image_comp_t& c = image->comps[ci];
        // The sample's column on the component's own grid, clamped to its extent: dx 2, origin 0
        // and width 50 give pixel 99 the sample at 49.
        const std::uint64_t sx = std::clamp<std::uint64_t>(px / c.dx, c.x0, std::uint64_t(c.x0) + c.w - 1) - c.x0;
        const std::uint64_t sy = std::clamp<std::uint64_t>(py / c.dy, c.y0, std::uint64_t(c.y0) + c.h - 1) - c.y0;
        return to8Bits(c.data[sy * c.w + sx], c);
    };
    const auto clamp8 = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    // sYCC is converted only when its three components are there.
    const bool ycc = image->color_space == OPJ_CLRSPC_SYCC && n >= 3;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t col = 0; col < w; ++col) {
            const std::uint64_t px = gx + col, py = gy + r;
            Color32& p = out[std::size_t(r) * w + col];
            // One component is grey, two are grey and alpha.
            if (n <= 2) {
                p.r = p.g = p.b = sample(0, px, py);
                p.a = n == 2 ? sample(1, px, py) : 255;
                continue;
            }
            p = {sample(0, px, py), sample(1, px, py), sample(2, px, py), n >= 4 ? sample(3, px, py) : std::uint8_t(255)};
            if (ycc) {
                // Full-range YCbCr to RGB with the JFIF constants.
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
    // The size marker is read first, so the limits below are tested before OpenJPEG sees the file.
    const auto size = j2kSize(file, jp2);
    // The library keeps a few KiB for every tile, and a little more for each component of it, from the header on;
    // a tile's data it holds whole.
    if (!size || !acceptable(size->width, size->height) || size->components == 0 || size->components > 16 ||
        size->tiles * (4 + size->components) > 32768 || file.size() / size->tiles > maxHeldInput)
        return {};
    // Both sides passed acceptable, so they fit 32 bits.
    Canvas canvas(std::uint32_t(size->width), std::uint32_t(size->height), window);
    Color32 corner;
    std::vector<Color32> area(std::size_t(canvas.columns()) * canvas.rows());
    // Each area is its own decode and opens the file again; the corner is the 1 x 1 area at (0,
    // 0).
    if (!j2kArea(file, jp2, 0, 0, 1, 1, &corner) ||
        !j2kArea(file, jp2, canvas.left(), canvas.top(), canvas.columns(), canvas.rows(), area.data()))
        return {};
    canvas.setTopLeft(corner);
    // Each window row goes to the canvas and is marked written.
    for (std::uint32_t y = 0; y < canvas.rows(); ++y) {
        std::copy_n(&area[std::size_t(y) * canvas.columns()], canvas.columns(), canvas.windowRow(canvas.top() + y));
        canvas.written(canvas.top() + y);
    }
    return canvas.finish();
}

}  // namespace s3d::picture
