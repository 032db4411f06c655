// GIF through giflib: the first frame, its lines read down to the window's last.
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

// giflib empties its whole 4096-entry table at every clear code, so a stream that clears before every pixel costs
// thousands of times its size: 8192 x 8192 such pixels took 11 s. The reader follows the frame's codes as giflib
// takes them in (their widths grow as giflib's do) and ends the stream past a number of clears no encoder needs.
struct GifReader {
    Stream in;
    std::uint32_t maxClears;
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
                if (++clears > maxClears) return false;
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
Image decodeGif(const File& file, ImageWindow window, const PictureLimits& limits) {
    const int codeSize = gifCodeSize(file);
    if (!codeSize) return {};
    GifReader reader{Stream(file), limits.gifClears};
    int error = 0;
    const std::unique_ptr<GifFileType, Freeing<GifFileType, closeGif>> gif(DGifOpen(&reader, readGif, &error));
    if (!gif || !acceptable(std::uint32_t(gif->SWidth), std::uint32_t(gif->SHeight), limits)) return {};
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

}  // namespace s3d::picture
