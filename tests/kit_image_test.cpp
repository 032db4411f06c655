#include "kit/image.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

using s3d::Color32;
using s3d::Image;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void le16(Bytes& b, std::uint32_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}
void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
}
void text(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

// Every format is checked against this 3 x 2 picture (alpha 255 in formats that have none).
const int W = 3, H = 2;
const std::vector<Color32> picture = {{255, 0, 0, 255},     {0, 255, 0, 128}, {0, 0, 255, 0},
                                      {255, 255, 255, 255}, {0, 0, 0, 255},   {10, 20, 30, 200}};

std::vector<Color32> opaque(std::vector<Color32> p) {
    for (auto& c : p) c.a = 255;
    return p;
}

std::string describe(const Image& image) {
    std::string s = std::to_string(image.width) + "x" + std::to_string(image.height) + ":";
    for (const auto& c : image.pixels)
        s += " (" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
             std::to_string(c.a) + ")";
    return s;
}

std::string describe(int w, int h, const std::vector<Color32>& pixels) {
    Image image;
    image.width = w;
    image.height = h;
    image.pixels = pixels;
    return describe(image);
}

Bytes png(int colourType, bool withAlpha, std::uint32_t w = W, std::uint32_t h = H) {
    Bytes raw;
    for (std::uint32_t y = 0; y < h && y < H; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < w && x < W; ++x) {
            const Color32 c = picture[y * W + x];
            raw.insert(raw.end(), {c.r, c.g, c.b});
            if (withAlpha) raw.push_back(c.a);
        }
    }
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);

    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto chunk = [&](std::string_view type, const Bytes& data) {
        be32(b, std::uint32_t(data.size()));
        const std::size_t start = b.size();
        text(b, type);
        b.insert(b.end(), data.begin(), data.end());
        be32(b, std::uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    Bytes ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, std::uint8_t(colourType), 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return b;
}

Bytes bmp(bool topDown) {
    const std::uint32_t pitch = (W * 3 + 3) / 4 * 4;
    Bytes b;
    text(b, "BM");
    le32(b, 54 + pitch * H);
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, W);
    le32(b, topDown ? std::uint32_t(-H) : std::uint32_t(H));
    le16(b, 1);
    le16(b, 24);
    for (std::uint32_t v : {0u, pitch * H, 2835u, 2835u, 0u, 0u}) le32(b, v);
    for (int row = 0; row < H; ++row) {
        const int y = topDown ? row : H - 1 - row;
        for (int x = 0; x < W; ++x) {
            const Color32 c = picture[y * W + x];
            b.insert(b.end(), {c.b, c.g, c.r});
        }
        b.resize(b.size() + pitch - W * 3, 0);
    }
    return b;
}

Bytes ppm(bool ascii) {
    Bytes b;
    text(b, ascii ? "P3\n# made by hand\n3 2\n255\n" : "P6\n# made by hand\n3 2\n255\n");
    for (const Color32& c : picture) {
        if (ascii)
            text(b, std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n");
        else
            b.insert(b.end(), {c.r, c.g, c.b});
    }
    return b;
}

Bytes tga() {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    le16(b, W);
    le16(b, H);
    b.insert(b.end(), {32, 0x28});  // 8 alpha bits, rows from the top
    for (const Color32& c : picture) b.insert(b.end(), {c.b, c.g, c.r, c.a});
    return b;
}

// A GIF whose LZW stream clears the table before every code, so it can be written without compressing.
Bytes gif() {
    Bytes b;
    text(b, "GIF89a");
    le16(b, W);
    le16(b, H);
    b.insert(b.end(), {0xF2, 0, 0});  // global table of 8 entries
    for (const Color32& c : picture) b.insert(b.end(), {c.r, c.g, c.b});
    b.insert(b.end(), {0, 0, 0, 0, 0, 0});
    b.insert(b.end(), {0x21, 0xF9, 4, 0x01, 0, 0, 2, 0});  // colour 2 is transparent
    b.push_back(0x2C);
    le16(b, 0);
    le16(b, 0);
    le16(b, W);
    le16(b, H);
    b.push_back(0);
    b.push_back(3);  // minimum code size: clear 8, end 9, codes of 4 bits
    std::vector<int> codes;
    for (int i = 0; i < W * H; ++i) codes.insert(codes.end(), {8, i});
    codes.push_back(9);
    Bytes packed((codes.size() * 4 + 7) / 8, 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        for (int bit = 0; bit < 4; ++bit)
            if (codes[i] >> bit & 1) packed[(i * 4 + std::size_t(bit)) / 8] |= std::uint8_t(1 << ((i * 4 + bit) % 8));
    b.push_back(std::uint8_t(packed.size()));
    b.insert(b.end(), packed.begin(), packed.end());
    b.insert(b.end(), {0, 0x3B});
    return b;
}

Bytes tiff() {
    Bytes b = {'I', 'I', 0x2A, 0};
    le32(b, 8);
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t entries = 10, ifdEnd = 8 + 2 + entries * 12 + 4, bpsAt = ifdEnd, dataAt = bpsAt + 6;
    const Entry e[] = {{256, 3, 1, W},      {257, 3, 1, H}, {258, 3, 3, bpsAt},      {259, 3, 1, 1},
                       {262, 3, 1, 2},      {273, 4, 1, dataAt}, {277, 3, 1, 3},     {278, 3, 1, H},
                       {279, 4, 1, W * H * 3}, {284, 3, 1, 1}};
    le16(b, entries);
    for (const Entry& x : e) {
        le16(b, x.tag);
        le16(b, x.type);
        le32(b, x.count);
        le32(b, x.value);
    }
    le32(b, 0);
    for (int i = 0; i < 3; ++i) le16(b, 8);
    for (const Color32& c : picture) b.insert(b.end(), {c.r, c.g, c.b});
    return b;
}

Bytes webp() {
    std::vector<std::uint8_t> rgba;
    for (const Color32& c : picture) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &out);
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

// A flat 16 x 16 JPEG: lossy, so only a solid colour can be checked.
Bytes jpeg(Color32 colour) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row;
    for (int x = 0; x < 16; ++x) row.insert(row.end(), {colour.r, colour.g, colour.b});
    while (c.next_scanline < 16) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes b(out, out + size);
    jpeg_destroy_compress(&c);
    std::free(out);
    return b;
}

// Lossless JPEG 2000 of the picture, with its alpha as a fourth component.
Bytes jpeg2000(OPJ_CODEC_FORMAT kind, const fs::path& scratch) {
    opj_image_cmptparm_t parts[4]{};
    for (auto& p : parts) {
        p.dx = p.dy = 1;
        p.w = W;
        p.h = H;
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(4, parts, OPJ_CLRSPC_SRGB);
    image->x1 = W;
    image->y1 = H;
    image->comps[3].alpha = 1;
    for (int i = 0; i < W * H; ++i) {
        const Color32 c = picture[std::size_t(i)];
        image->comps[0].data[i] = c.r;
        image->comps[1].data[i] = c.g;
        image->comps[2].data[i] = c.b;
        image->comps[3].data[i] = c.a;
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.numresolution = 1;
    p.tcp_numlayers = 1;
    p.tcp_rates[0] = 0;
    p.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(kind);
    opj_setup_encoder(codec, &p, image);
    opj_stream_t* stream = opj_stream_create_default_file_stream(scratch.c_str(), OPJ_FALSE);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) return {};
    std::ifstream in(scratch, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A DDS header for the given pixel format; the data follows it.
Bytes dds(std::uint32_t w, std::uint32_t h, std::uint32_t pfFlags, std::string_view fourcc, std::uint32_t bits,
          std::array<std::uint32_t, 4> masks) {
    Bytes b;
    text(b, "DDS ");
    for (std::uint32_t v : {124u, 0x100Fu, h, w, 0u, 0u, 0u}) le32(b, v);
    for (int i = 0; i < 11; ++i) le32(b, 0);
    le32(b, 32);
    le32(b, pfFlags);
    if (fourcc.empty())
        le32(b, 0);
    else
        text(b, fourcc);
    le32(b, bits);
    for (std::uint32_t m : masks) le32(b, m);
    for (std::uint32_t v : {0x1000u, 0u, 0u, 0u, 0u}) le32(b, v);
    return b;
}

Bytes ddsUncompressed(bool withAlpha) {
    Bytes b = withAlpha ? dds(W, H, 0x41, "", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})
                        : dds(W, H, 0x40, "", 24, {0xFF0000, 0x00FF00, 0x0000FF, 0});
    for (const Color32& c : picture) {
        b.insert(b.end(), {c.b, c.g, c.r});
        if (withAlpha) b.push_back(c.a);
    }
    return b;
}

class LoadImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kit-image-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    Image load(const fs::path& p) { return s3d::loadImage(s3d::fromUtf8(p.string())); }
    Image load(const std::string& name, const Bytes& bytes) { return load(write(name, bytes)); }

    fs::path dir;
};

}  // namespace

TEST_F(LoadImage, DecodesEveryLosslessFormatExactly) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::vector<Color32> expected;
    };
    std::vector<Color32> gifExpected = opaque(picture), webpExpected = picture;
    gifExpected[2].a = 0;
    webpExpected[2] = {0, 0, 0, 0};  // the encoder drops the colour under alpha 0
    const Case cases[] = {
        {"rgba.png", png(6, true), picture},
        {"rgb.png", png(2, false), opaque(picture)},
        {"bottom-up.bmp", bmp(false), opaque(picture)},
        {"top-down.bmp", bmp(true), opaque(picture)},
        {"binary.ppm", ppm(false), opaque(picture)},
        {"ascii.PPM", ppm(true), opaque(picture)},
        {"alpha.tga", tga(), picture},
        {"transparent.gif", gif(), gifExpected},
        {"rgb.tif", tiff(), opaque(picture)},
        {"lossless.webp", webp(), webpExpected},
        {"rgba.jp2", jpeg2000(OPJ_CODEC_JP2, dir / "scratch.jp2"), picture},
        {"rgba.j2k", jpeg2000(OPJ_CODEC_J2K, dir / "scratch.j2k"), picture},
        {"argb.dds", ddsUncompressed(true), picture},
        {"rgb.dds", ddsUncompressed(false), opaque(picture)},
        {"名前 with space.png", png(6, true), picture},
        {"png-named.ppm", png(6, true), picture},  // the leading bytes outrank the extension
        {"no-extension", png(6, true), picture},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        EXPECT_EQ(describe(load(c.name, c.bytes)), describe(W, H, c.expected)) << c.name;
    }
}

TEST_F(LoadImage, DecodesJpegCloseToItsColour) {
    const Image image = load("flat.jpg", jpeg({200, 100, 50, 255}));
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 16);
    for (const Color32& c : image.pixels) {
        EXPECT_NEAR(c.r, 200, 3);
        EXPECT_NEAR(c.g, 100, 3);
        EXPECT_NEAR(c.b, 50, 3);
        EXPECT_EQ(c.a, 255);
    }
}

TEST_F(LoadImage, DecodesBlockCompressedDds) {
    // BC1, 5 x 3: two blocks across, the second cut by the right edge. The first block has c0 > c1 (four colours),
    // the second c0 <= c1 (three colours and transparent black).
    Bytes bc1 = dds(5, 3, 0x4, "DXT1", 0, {});
    bc1.insert(bc1.end(), {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0});  // red, blue; texels 0..3 use 0, 1, 2, 3
    bc1.insert(bc1.end(), {0x1F, 0x00, 0xFF, 0xFF, 0b00000011, 0b00000010, 0, 0});  // blue, white; texel 0 → 3, 4 → 2
    const Color32 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    const std::vector<Color32> bc1Expected = {
        red, blue, {170, 0, 85, 255}, {85, 0, 170, 255}, {0, 0, 0, 0},  //
        red, red,  red,               red,               {127, 127, 255, 255},  //
        red, red,  red,               red,               blue};
    EXPECT_EQ(describe(load("bc1.dds", bc1)), describe(5, 3, bc1Expected));

    // BC2: explicit 4-bit alpha; its colour block always has four colours, even with c0 <= c1.
    Bytes bc2 = dds(4, 4, 0x4, "DXT3", 0, {});
    for (int i = 0; i < 8; ++i) bc2.push_back(std::uint8_t((2 * i) | (2 * i + 1) << 4));
    bc2.insert(bc2.end(), {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // black, white; every texel index 3
    const Image two = load("bc2.dds", bc2);
    ASSERT_EQ(two.pixels.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(describe(1, 1, {two.pixels[std::size_t(i)]}),
                                           describe(1, 1, {{170, 170, 170, std::uint8_t(i * 17)}}));

    // BC3: interpolated alpha, eight steps when a0 > a1, six and the two extremes otherwise.
    const auto bc3 = [&](std::uint8_t a0, std::uint8_t a1) {
        Bytes b = dds(4, 4, 0x4, "DXT5", 0, {});
        std::uint64_t indices = 0;
        for (int i = 0; i < 8; ++i) indices |= std::uint64_t(i) << (3 * i);  // texels 0..7 use alpha 0..7
        b.insert(b.end(), {a0, a1});
        for (int i = 0; i < 6; ++i) b.push_back(std::uint8_t(indices >> (8 * i)));
        b.insert(b.end(), {0xFF, 0xFF, 0x00, 0x00, 0, 0, 0, 0});  // white
        std::vector<std::uint8_t> alphas;
        for (const Color32& c : load("bc3.dds", b).pixels) alphas.push_back(c.a);
        alphas.resize(8);
        return alphas;
    };
    EXPECT_EQ(bc3(255, 0), (std::vector<std::uint8_t>{255, 0, 218, 182, 145, 109, 72, 36}));
    EXPECT_EQ(bc3(50, 200), (std::vector<std::uint8_t>{50, 200, 80, 110, 140, 170, 0, 255}));
}

TEST_F(LoadImage, GivesNothingForWhatIsNoReadablePicture) {
    Bytes truncatedDds = ddsUncompressed(true);
    truncatedDds.resize(truncatedDds.size() - 1);
    Bytes truncatedBc1 = dds(8, 8, 0x4, "DXT1", 0, {});
    truncatedBc1.resize(truncatedBc1.size() + 31);
    const Bytes wholeBmp = bmp(false), wholePpm = ppm(false), wholeGif = gif(), wholeTif = tiff(), wholeWebp = webp();
    const Bytes wholePng = png(6, true), wholeTga = tga(), wholeJ2k = jpeg2000(OPJ_CODEC_J2K, dir / "scratch.j2k");
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {
        {"empty.png", {}},
        {"words.png", {'h', 'e', 'l', 'l', 'o'}},
        {"picture.txt", ppm(false)},  // a PPM is known by its extension only
        {"picture.pgm", ppm(false)},
        {"header-only.png", Bytes(wholePng.begin(), wholePng.begin() + 33)},
        {"cut.png", Bytes(wholePng.begin(), wholePng.end() - 20)},
        {"cut.dds", truncatedDds},
        {"cut-bc1.dds", truncatedBc1},
        {"dx10.dds", dds(4, 4, 0x4, "DX10", 0, {})},
        {"16-bit.dds", dds(1, 1, 0x40, "", 16, {0xF800, 0x07E0, 0x001F, 0})},
        {"zero-width.png", png(6, true, 0, 2)},
        {"cut.tga", Bytes(wholeTga.begin(), wholeTga.begin() + 20)},
        {"cut.bmp", Bytes(wholeBmp.begin(), wholeBmp.end() - 3)},
        {"cut.ppm", Bytes(wholePpm.begin(), wholePpm.end() - 3)},
        {"cut.gif", Bytes(wholeGif.begin(), wholeGif.end() - 6)},
        {"cut.tif", Bytes(wholeTif.begin(), wholeTif.end() - 3)},
        {"cut.webp", Bytes(wholeWebp.begin(), wholeWebp.end() - 6)},
        {"cut.j2k", Bytes(wholeJ2k.begin(), wholeJ2k.begin() + long(wholeJ2k.size() / 2))},
    };
    for (const auto& c : cases) EXPECT_TRUE(load(c.name, c.bytes).isEmpty()) << c.name;

    EXPECT_TRUE(load(dir / "missing.png").isEmpty());
    EXPECT_TRUE(load(dir).isEmpty()) << "a folder";
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(load(fifo).isEmpty()) << "a pipe is neither waited on nor read";
}

// Each header claims far more than 2^28 pixels; the loader must refuse it before a decoder allocates.
TEST_F(LoadImage, RefusesHugeClaimedSizesBeforeDecoding) {
    Bytes bigPng = png(6, true, 65536, 65536);
    Bytes bigBmp = bmp(false);
    bigBmp[18] = bigBmp[22] = 0;
    bigBmp[20] = bigBmp[24] = 1;  // 65536 x 65536
    Bytes bigTga = tga();
    bigTga[12] = bigTga[13] = bigTga[14] = bigTga[15] = 0xFF;
    Bytes bigGif = gif();
    bigGif[6] = bigGif[7] = bigGif[8] = bigGif[9] = 0xFF;
    Bytes bigFrame = gif();
    const std::size_t frame = 13 + 24 + 8;  // header, table, control extension
    bigFrame[frame + 5] = bigFrame[frame + 6] = bigFrame[frame + 7] = bigFrame[frame + 8] = 0xFF;
    Bytes bigTiff = tiff();
    bigTiff[8 + 2 + 8] = bigTiff[8 + 2 + 12 + 8] = 0xFF;  // 65535 x 65535 (SHORT values)
    bigTiff[8 + 2 + 9] = bigTiff[8 + 2 + 12 + 9] = 0xFF;
    Bytes bigJpeg = jpeg({1, 2, 3, 255});
    for (std::size_t i = 2; i + 9 < bigJpeg.size(); ++i)
        if (bigJpeg[i] == 0xFF && bigJpeg[i + 1] == 0xC0) std::fill_n(bigJpeg.begin() + long(i) + 5, 4, 0xFF);
    Bytes bigWebp = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0,
                     0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    Bytes bigJ2k = jpeg2000(OPJ_CODEC_J2K, dir / "scratch.j2k");
    ASSERT_GT(bigJ2k.size(), 40u);
    for (std::size_t at : {8u, 12u, 24u, 28u}) {  // Xsiz, Ysiz and the tile size: one 131072 x 131072 tile
        bigJ2k[at] = 0;
        bigJ2k[at + 1] = 2;
        bigJ2k[at + 2] = bigJ2k[at + 3] = 0;
    }
    Bytes bigDds = dds(65536, 65536, 0x41, "", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {
        {"big.png", bigPng},   {"big.bmp", bigBmp},   {"big.tga", bigTga},   {"big.gif", bigGif},
        {"frame.gif", bigFrame}, {"big.tif", bigTiff}, {"big.jpg", bigJpeg}, {"big.webp", bigWebp},
        {"big.j2k", bigJ2k},   {"big.dds", bigDds},
        {"big.ppm", {'P', '6', ' ', '1', '0', '0', '0', '0', '0', ' ', '9', '9', '9', '9', '9', '9', '9', '9', '9',
                     '9', '9', '9', ' ', '2', '5', '5', '\n'}},
    };
    for (const auto& c : cases) EXPECT_TRUE(load(c.name, c.bytes).isEmpty()) << c.name;
}
