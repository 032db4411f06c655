// DDS: the top level of the first surface; uncompressed RGB(A) with masks, or BC1, BC2, BC3. Only the blocks or rows
// under the corner and the window are read.
#include <vector>

#include "kit/picture/image_decode.hpp"

namespace s3d::picture {

namespace {

// A little-endian value of 1 to 4 bytes: 10 20 30 gives 0x302010.
std::uint32_t packed(const std::uint8_t* p, std::size_t bytes) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
    return v;
}


// The code as stored little-endian at offset 84.
constexpr std::uint32_t fourCC(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}
// Pixel format flags, read from offset 80.
constexpr std::uint32_t ddpfAlphaPixels = 0x1, ddpfFourCC = 0x4, ddpfRgb = 0x40;

Color32 rgb565(std::uint32_t c) {
    const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    // Widens by repeating the top bits: 5-bit 31 gives 255, 16 gives 132.
    return {std::uint8_t(r << 3 | r >> 2), std::uint8_t(g << 2 | g >> 4), std::uint8_t(b << 3 | b >> 2), 255};
}

// A weighted mean, truncated; the weights are always positive.
Color32 mix(Color32 a, Color32 b, int wa, int wb) {
    const int d = wa + wb;
    return {std::uint8_t((a.r * wa + b.r * wb) / d), std::uint8_t((a.g * wa + b.g * wb) / d),
            std::uint8_t((a.b * wa + b.b * wb) / d), 255};
}

// A BC1 colour block into 16 texels; BC2 and BC3 always use the four-colour form.
void colourBlock(const std::uint8_t* block, bool mayBeTransparent, Color32 out[16]) {
    const std::uint32_t c0 = le16(block), c1 = le16(block + 2);
    Color32 palette[4] = {rgb565(c0), rgb565(c1), {}, {}};
    // c0 above c1, or any BC2 or BC3 block, gives blends at a third and two thirds; otherwise a
    // half blend and transparent black.
    if (c0 > c1 || !mayBeTransparent) {
        palette[2] = mix(palette[0], palette[1], 2, 1);
        palette[3] = mix(palette[0], palette[1], 1, 2);
    } else {
        palette[2] = mix(palette[0], palette[1], 1, 1);
        palette[3] = {0, 0, 0, 0};
    }
    const std::uint32_t indices = le32(block + 4);
    // Two bits per texel, texel 0 in the lowest bits, left to right and top to bottom.
    for (int i = 0; i < 16; ++i) out[i] = palette[(indices >> (2 * i)) & 3];
}

void explicitAlpha(const std::uint8_t* block, Color32 texels[16]) {
    // Four bits per texel, low nibble first; times 17 maps 15 to 255.
    for (int i = 0; i < 16; ++i) texels[i].a = std::uint8_t(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
}

void interpolatedAlpha(const std::uint8_t* block, Color32 texels[16]) {
    const int a0 = block[0], a1 = block[1];
    int alpha[8] = {a0, a1};
    // a0 255 and a1 0 give six steps, alpha[2] = 6 * 255 / 7 = 218; otherwise four steps plus
    // fixed 0 and 255.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) alpha[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) alpha[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        alpha[6] = 0;
        alpha[7] = 255;
    }
    std::uint64_t bits = 0;
    // Sixteen 3-bit indices in 48 bits.
    for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i].a = std::uint8_t(alpha[(bits >> (3 * i)) & 7]);
}

// Only the blocks under the corner and the window are read.
bool ddsBlocks(const File& file, Canvas& canvas, int kind) {
    // Kind 1, 2 or 3 for DXT1, DXT3, DXT5; blocks follow the 128 bytes of magic and header, across
    // blocks per row of four pixel rows.
    const std::size_t blockBytes = kind == 1 ? 8 : 16;
    const std::uint64_t across = (std::uint64_t(canvas.width()) + 3) / 4;
    std::vector<std::uint8_t> run;
    const auto decodeRun = [&](std::uint32_t by, std::uint32_t bx0, std::uint32_t bx1) {
        run.resize((bx1 - bx0) * blockBytes);
        // Each call reads one contiguous run of blocks within a block row.
        if (!file.readAt(128 + (by * across + bx0) * blockBytes, run.data(), run.size())) return false;
        for (std::uint32_t bx = bx0; bx < bx1; ++bx) {
            const std::uint8_t* block = run.data() + (bx - bx0) * blockBytes;
            Color32 texels[16];
            // BC2 and BC3 keep their colour in the second 8 bytes, after alpha.
            colourBlock(block + (kind == 1 ? 0 : 8), kind == 1, texels);
            if (kind == 2) explicitAlpha(block, texels);
            if (kind == 3) interpolatedAlpha(block, texels);
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x == 0 && y == 0) canvas.setTopLeft(texels[i]);
                Color32* row = canvas.windowRow(y);
                if (row && x >= canvas.left() && x - canvas.left() < canvas.columns()) row[x - canvas.left()] = texels[i];
            }
        }
        return true;
    };
    // Block (0, 0) is decoded first for the corner, even outside the window.
    if (!decodeRun(0, 0, 1)) return false;
    // Block columns under the window: left 5 with 6 columns gives blocks 1 and 2.
    const std::uint32_t bx0 = canvas.left() / 4, bx1 = (canvas.left() + canvas.columns() - 1) / 4 + 1;
    for (std::uint32_t by = canvas.top() / 4; by <= canvas.lastRow() / 4; ++by)
        if (!decodeRun(by, bx0, bx1)) return false;
    // Rows are marked written only after all their blocks are in.
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) canvas.written(y);
    return true;
}

bool ddsUncompressed(const File& file, Canvas& canvas, std::uint32_t bits, const Masks& masks) {
    const std::size_t bytes = bits / 8;
    // Rows are unpadded, width times bytes apart, starting at 128.
    const std::uint64_t pitch = std::uint64_t(canvas.width()) * bytes;
    std::vector<std::uint8_t> run(std::size_t(canvas.columns()) * bytes);
    std::uint8_t first[4];
    if (!file.readAt(128, first, bytes)) return false;
    canvas.setTopLeft(masks(packed(first, bytes)));
    for (std::uint32_t y = canvas.top(); y <= canvas.lastRow(); ++y) {
        // Only the window's columns are read from each window row.
        if (!file.readAt(128 + y * pitch + canvas.left() * bytes, run.data(), run.size())) return false;
        Color32* out = canvas.windowRow(y);
        for (std::uint32_t x = 0; x < canvas.columns(); ++x) out[x] = masks(packed(run.data() + x * bytes, bytes));
        canvas.written(y);
    }
    return true;
}

}  // namespace

Image decodeDds(const File& file, ImageWindow window, const PictureLimits& limits) {
    std::uint8_t h[128];
    // Needs a 124-byte header size and a 32-byte pixel format size.
    if (!file.readAt(0, h, sizeof h) || le32(h + 4) != 124 || le32(h + 76) != 32) return {};
    // Height sits before width in the header.
    const std::uint32_t width = le32(h + 16), height = le32(h + 12), flags = le32(h + 80);
    if (!acceptable(width, height, limits)) return {};
    Canvas canvas(width, height, window);
    if (flags & ddpfFourCC) {
        const std::uint32_t code = le32(h + 84);
        const int kind = code == fourCC("DXT1") ? 1 : code == fourCC("DXT3") ? 2 : code == fourCC("DXT5") ? 3 : 0;
        if (!kind || !ddsBlocks(file, canvas, kind)) return {};
    } else if (flags & ddpfRgb) {
        const std::uint32_t bits = le32(h + 88);
        const Masks masks{Channel(le32(h + 92)), Channel(le32(h + 96)), Channel(le32(h + 100)),
                          Channel((flags & ddpfAlphaPixels) ? le32(h + 104) : 0)};
        if ((bits != 24 && bits != 32) || !ddsUncompressed(file, canvas, bits, masks)) return {};
    } else {
        return {};
    }
    return canvas.finish();
}

}  // namespace s3d::picture
