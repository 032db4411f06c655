// WebP through libwebp: the decoder needs the whole file in memory, so that is bounded; the corner and the window are
// two cropped decodes.
#include <webp/decode.h>

#include <algorithm>
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

Image decodeWebp(const File& file, ImageWindow window, const PictureLimits& limits) {
    if (file.size() > limits.heldInput) return {};
    std::vector<std::uint8_t> data(std::size_t(file.size()));
    if (!file.readAt(0, data.data(), data.size())) return {};
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK || features.has_animation ||
        !acceptable(std::uint32_t(features.width), std::uint32_t(features.height), limits))
        return {};
    // libwebp allocates a lossless picture's whole canvas, 4 bytes a pixel, and a lossy one's whole alpha plane.
    const std::uint64_t pixels = std::uint64_t(features.width) * std::uint64_t(features.height);
    if ((features.format == 2 ? pixels * 4 : features.has_alpha ? pixels : 0) > limits.libraryMemory) return {};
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

}  // namespace s3d::picture
