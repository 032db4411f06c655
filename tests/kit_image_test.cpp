#include "kit/picture/image.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>

#include "tests/failing_allocation.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/picture_files.hpp"

using s3d::Color32;
using s3d::Image;
using namespace tessaline::pictures;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr s3d::ImageWindow dots{64, 64};

std::string describe(const Image& image) {
    if (image.isEmpty()) return "empty";
    std::string s = std::to_string(image.width) + "x" + std::to_string(image.height) + " window " +
                    std::to_string(image.left) + "," + std::to_string(image.top) + " " + std::to_string(image.columns) +
                    "x" + std::to_string(image.rows) + ":";
    const auto add = [&](const Color32& c) {
        s += " (" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," + std::to_string(c.a) + ")";
    };
    add(image.topLeft);
    s += " |";
    for (const auto& c : image.pixels) add(c);
    return s;
}

// What the loader must give for `p` and a 64 x 64 window: the centred window and the corner.
std::string expected(const Picture& p) {
    Image image;
    image.width = p.width, image.height = p.height;
    image.columns = std::min(p.width, 64), image.rows = std::min(p.height, 64);
    image.left = (p.width - image.columns) / 2, image.top = (p.height - image.rows) / 2;
    image.topLeft = p.at(0, 0);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.columns; ++x) image.pixels.push_back(p.at(image.left + x, image.top + y));
    return describe(image);
}

Picture with(Picture p, const std::function<void(Color32&)>& change) {
    for (auto& c : p.pixels) change(c);
    return p;
}

// Black and white, for the bitmap formats.
Picture bitmapPicture(int w, int h) {
    return with(grey(w, h), [](Color32& c) { c.r = c.g = c.b = c.r < 128 ? 0 : 255; });
}

// Grey levels that survive a maxval of 15.
Picture sixteenLevels(int w, int h) {
    return with(grey(w, h), [](Color32& c) { c.r = c.g = c.b = std::uint8_t(c.r / 17 * 17); });
}

class LoadImage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kit-image-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    Image load(const fs::path& p, s3d::ImageWindow window = dots) { return s3d::loadImage(s3d::fromUtf8(p.string()), window); }
    Image load(const std::string& name, const Bytes& bytes) { return load(write(name, bytes)); }

    fs::path dir;
};

struct Case {
    std::string name;
    Bytes bytes;
    Picture picture;  // what the file holds
};

// Every format and variant the loader reads, at the size given: exactly its pixels come back.
std::vector<Case> losslessCases(int w, int h) {
    const Picture rgba = distinct(w, h, true), rgb = opaque(rgba), five = fiveBit(rgb), pal = paletted(w, h, 200);
    const Picture two = paletted(w, h, 2), sixteen = paletted(w, h, 16), greys = grey(w, h);
    // The WebP encoder drops the colour under alpha 0, the GIF keeps it; neither picture has any.
    return {
        {"rgba.png", png(rgba, true), rgba},
        {"rgb.png", png(rgb, false), rgb},
        {"interlaced.png", png(rgba, true, true), rgba},
        {"rgb24.bmp", bmp(rgb, 24), rgb},
        {"top-down.bmp", bmp(rgb, 24, BmpKind::rgb, true), rgb},
        {"rgb16.bmp", bmp(five, 16), five},
        {"bitfields16.bmp", bmp(five, 16, BmpKind::bitfields), five},
        {"alpha32.bmp", bmp(rgba, 32), rgba},
        {"bitfields32.bmp", bmp(rgba, 32, BmpKind::bitfields), rgba},
        {"indexed1.bmp", bmp(two, 1), two},
        {"indexed4.bmp", bmp(sixteen, 4), sixteen},
        {"indexed8.bmp", bmp(pal, 8), pal},
        {"rle8.bmp", bmp(pal, 8, BmpKind::rle), pal},
        {"rle4.bmp", bmp(sixteen, 4, BmpKind::rle), sixteen},
        {"rgba.tga", tga(rgba, 2, 32), rgba},
        {"bottom-up.tga", tga(rgb, 2, 24, false), rgb},
        {"right-to-left.tga", tga(rgb, 2, 24, true, true), rgb},
        {"bottom-right.tga", tga(rgba, 2, 32, false, true), rgba},
        {"rgb15.tga", tga(five, 2, 15), five},
        {"rgb16.tga", tga(five, 2, 16), five},
        {"grey.tga", tga(greys, 3, 8), greys},
        {"mapped.tga", tga(pal, 1, 8), pal},
        {"rle32.tga", tga(rgba, 10, 32, false), rgba},
        {"rle-grey.TGA", tga(greys, 11, 8), greys},
        {"rle-mapped.tga", tga(pal, 9, 8, false), pal},
        {"binary.ppm", pnm(rgb, 6), rgb},
        {"plain.PPM", pnm(rgb, 3), rgb},
        {"sixteen-bit.ppm", pnm(rgb, 6, 65535), rgb},
        {"plain-sixteen-bit.ppm", pnm(rgb, 3, 65535), rgb},
        {"grey.pgm", pnm(greys, 5), greys},
        {"colour.pnm", pnm(rgb, 6), rgb},
        {"plain-grey.ppm", pnm(greys, 2), greys},
        {"maxval15.ppm", pnm(sixteenLevels(w, h), 5, 15), sixteenLevels(w, h)},
        {"maxval1.ppm", pnm(bitmapPicture(w, h), 5, 1), bitmapPicture(w, h)},
        {"bitmap.pbm", pnm(bitmapPicture(w, h), 4), bitmapPicture(w, h)},
        {"plain-bitmap.ppm", pnm(bitmapPicture(w, h), 1), bitmapPicture(w, h)},
        {"indexed.gif", gif(pal), pal},
        {"interlaced.gif", gif(pal, true), pal},
        {"strips.tif", tiffFile(rgb), rgb},
        {"lzw.tif", tiffFile(rgb, {.compression = COMPRESSION_LZW, .rowsPerStrip = 5}), rgb},
        {"one-deflated-strip.tif", tiffFile(rgb, {.compression = COMPRESSION_ADOBE_DEFLATE, .rowsPerStrip = h}), rgb},
        {"tiles.tif", tiffFile(rgb, {.compression = COMPRESSION_LZW, .tile = 16}), rgb},
        {"planes.tif", tiffFile(rgb, {.rowsPerStrip = 3, .separatePlanes = true}), rgb},
        {"tiled-planes.tif", tiffFile(rgba, {.samplesPerPixel = 4, .tile = 32, .separatePlanes = true}), rgba},
        {"unassociated.tif", tiffFile(rgba, {.samplesPerPixel = 4, .compression = COMPRESSION_ADOBE_DEFLATE}), rgba},
        {"grey8.tif", tiffFile(greys, {.samplesPerPixel = 1, .photometric = PHOTOMETRIC_MINISBLACK}), greys},
        {"grey16.tif", tiffFile(greys, {.samplesPerPixel = 1, .bits = 16, .photometric = PHOTOMETRIC_MINISBLACK}), greys},
        {"white-is-zero.tif", tiffFile(greys, {.samplesPerPixel = 1, .photometric = PHOTOMETRIC_MINISWHITE}), greys},
        {"bilevel.tif",
         tiffFile(bitmapPicture(w, h), {.samplesPerPixel = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISBLACK}),
         bitmapPicture(w, h)},
        {"palette4.tif", tiffFile(sixteen, {.samplesPerPixel = 1, .bits = 4, .photometric = PHOTOMETRIC_PALETTE}), sixteen},
        {"palette8.tif", tiffFile(pal, {.samplesPerPixel = 1, .photometric = PHOTOMETRIC_PALETTE, .tile = 16}), pal},
        {"bottom-left.tif", tiffFile(rgb, {.compression = COMPRESSION_LZW, .orientation = ORIENTATION_BOTLEFT}), rgb},
        {"top-right.tif", tiffFile(rgb, {.tile = 16, .orientation = ORIENTATION_TOPRIGHT}), rgb},
        {"lossless.webp", webp(rgba), rgba},
        {"rgba.jp2", jpeg2000(rgba, true), rgba},
        {"rgba.j2k", jpeg2000(rgba, false), rgba},
        {"argb.dds", dds(rgba, true), rgba},
        {"rgb.dds", dds(rgb, false), rgb},
        {"名前 with space.png", png(rgba, true), rgba},
        {"png-named.ppm", png(rgba, true), rgba},  // the leading bytes outrank the extension
        {"no-extension", png(rgba, true), rgba},
    };
}

// A whole decode by libjpeg, the reference for what the window must hold.
Picture decodeWholeJpeg(const Bytes& b) {
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, b.data(), b.size());
    jpeg_read_header(&c, TRUE);
    const bool cmyk = c.jpeg_color_space == JCS_CMYK;
    c.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&c);
    Picture p{int(c.output_width), int(c.output_height), {}};
    std::vector<JSAMPLE> row(std::size_t(c.output_width) * std::size_t(c.output_components));
    while (c.output_scanline < c.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&c, &r, 1);
        for (std::size_t x = 0; x < c.output_width; ++x) {
            const JSAMPLE* s = row.data() + x * std::size_t(c.output_components);
            if (cmyk)  // inverted inks, as Adobe writes them
                p.pixels.push_back({std::uint8_t(s[0] * s[3] / 255), std::uint8_t(s[1] * s[3] / 255),
                                    std::uint8_t(s[2] * s[3] / 255), 255});
            else
                p.pixels.push_back({s[0], s[1], s[2], 255});
        }
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    return p;
}

Bytes cut(const Bytes& b, std::size_t size) { return Bytes(b.begin(), b.begin() + long(std::min(size, b.size()))); }

fs::path loaderProgram() { return TESSALINE_LOAD_PICTURE; }

}  // namespace

TEST_F(LoadImage, DecodesEveryFormatExactly) {
    for (const auto& [w, h] : {std::pair{3, 2}, {7, 5}, {64, 64}}) {
        for (const Case& c : losslessCases(w, h))
            EXPECT_EQ(describe(load(c.name, c.bytes)), expected(c.picture)) << c.name << " " << w << "x" << h;
    }
}

// Only the centred window and the corner come back, whichever way the format stores its rows.
TEST_F(LoadImage, GivesTheCentredWindowOfALargerPicture) {
    for (const auto& [w, h] : {std::pair{100, 70}, {67, 130}, {1000, 3}}) {
        for (const Case& c : losslessCases(w, h))
            EXPECT_EQ(describe(load(c.name, c.bytes)), expected(c.picture)) << c.name << " " << w << "x" << h;
    }
    // A window of another size, asked for by another caller.
    const Picture p = distinct(30, 20, true);
    const Image small = load(write("small-window.png", png(p, true)), {4, 3});
    EXPECT_EQ(small.left, 13);
    EXPECT_EQ(small.top, 8);
    ASSERT_EQ(small.pixels.size(), 12u);
    EXPECT_EQ(small.at(16, 10), p.at(16, 10));
    EXPECT_EQ(small.topLeft, p.at(0, 0));
}

// JPEG is lossy: the window must hold what a whole decode gives there, cropping and skipping or not.
TEST_F(LoadImage, JpegWindowMatchesAWholeDecode) {
    const struct {
        int w, h;
        JpegKind kind;
    } cases[] = {{16, 16, JpegKind::baseline},   {100, 70, JpegKind::baseline}, {96, 96, JpegKind::baseline},
                 {301, 203, JpegKind::baseline}, {200, 150, JpegKind::progressive}, {130, 90, JpegKind::grey},
                 {90, 70, JpegKind::cmyk}};
    for (const auto& c : cases) {
        const Bytes b = jpeg(opaque(distinct(c.w, c.h, false)), c.kind, 85);
        EXPECT_EQ(describe(load("photo.jpg", b)), expected(decodeWholeJpeg(b))) << c.w << "x" << c.h << " " << int(c.kind);
    }
}

TEST_F(LoadImage, DecodesBlockCompressedDds) {
    // BC1, 5 x 3: two blocks across, the second cut by the right edge. The first block has c0 > c1 (four colours),
    // the second c0 <= c1 (three colours and transparent black).
    Bytes bc1 = ddsHeader(5, 3, 0x4, "DXT1", 0, {});
    bc1.insert(bc1.end(), {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0});  // red, blue; texels 0..3 use 0, 1, 2, 3
    bc1.insert(bc1.end(), {0x1F, 0x00, 0xFF, 0xFF, 0b00000011, 0b00000010, 0, 0});  // blue, white; texel 0 → 3, 4 → 2
    const Color32 red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    const Picture bc1Expected{5, 3, {red, blue, {170, 0, 85, 255}, {85, 0, 170, 255}, {0, 0, 0, 0},  //
                                     red, red,  red,               red,               {127, 127, 255, 255},  //
                                     red, red,  red,               red,               blue}};
    EXPECT_EQ(describe(load("bc1.dds", bc1)), expected(bc1Expected));

    // BC2: explicit 4-bit alpha; its colour block always has four colours, even with c0 <= c1.
    Bytes bc2 = ddsHeader(4, 4, 0x4, "DXT3", 0, {});
    for (int i = 0; i < 8; ++i) bc2.push_back(std::uint8_t((2 * i) | (2 * i + 1) << 4));
    bc2.insert(bc2.end(), {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // black, white; every texel index 3
    const Image two = load("bc2.dds", bc2);
    ASSERT_EQ(two.pixels.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(two.pixels[std::size_t(i)], (Color32{170, 170, 170, std::uint8_t(i * 17)}));

    // BC3: interpolated alpha, eight steps when a0 > a1, six and the two extremes otherwise.
    const auto bc3 = [&](std::uint8_t a0, std::uint8_t a1) {
        Bytes b = ddsHeader(4, 4, 0x4, "DXT5", 0, {});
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

    // A large BC1 picture: the window and the corner come from the blocks under them.
    const std::uint32_t side = 256;
    Bytes big = ddsHeader(side, side, 0x4, "DXT1", 0, {});
    for (std::uint32_t i = 0; i < side / 4 * side / 4; ++i) {
        le32(big, i * 2654435761u);
        le32(big, i * 40503u);
    }
    const fs::path bigFile = write("big.dds", big);
    const Image whole = load(bigFile, {int(side), int(side)}), window = load(bigFile);
    ASSERT_EQ(window.columns, 64);
    EXPECT_EQ(window.topLeft, whole.at(0, 0));
    for (int y = window.top; y < window.top + window.rows; ++y)
        for (int x = window.left; x < window.left + window.columns; ++x) ASSERT_EQ(window.at(x, y), whole.at(x, y)) << x << "," << y;
}

// A 32-bit BMP whose fourth bytes are all zero was written without alpha; partly transparent TIFFs give straight
// colours whether the file stores them so or premultiplied.
TEST_F(LoadImage, AlphaAsTheFileMeansIt) {
    Bytes noAlpha = bmp(distinct(4, 3, true), 32);
    for (std::size_t i = noAlpha.size() - 4 * 12 + 3; i < noAlpha.size(); i += 4) noAlpha[i] = 0;
    EXPECT_EQ(describe(load("padding.bmp", noAlpha)), expected(opaque(distinct(4, 3, true))));

    const Picture partly{2, 1, {{0, 128, 0, 128}, {200, 100, 50, 255}}};
    EXPECT_EQ(describe(load("straight.tif", tiffFile(partly, {.samplesPerPixel = 4, .extraSample = EXTRASAMPLE_UNASSALPHA}))),
              expected(partly));
    const Bytes premultiplied = tiffFile(partly, {.samplesPerPixel = 4, .extraSample = EXTRASAMPLE_ASSOCALPHA});
    EXPECT_EQ(describe(load("premultiplied.tif", premultiplied)), expected(partly)) << "stored as (0, 64, 0, 128)";
}

// A GIF's first frame lies on its logical screen where it says; what it leaves uncovered is transparent.
TEST_F(LoadImage, GifFrameSitsOnItsScreen) {
    const Picture frame = paletted(3, 2, 4);
    Bytes b = gif(frame);
    b[6] = 5, b[8] = 4;                     // a 5 x 4 screen
    b[13 + 12 + 1] = 1, b[13 + 12 + 3] = 2;  // the frame from column 1, row 2
    Picture expectedScreen{5, 4, std::vector<Color32>(20, Color32{0, 0, 0, 0})};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) expectedScreen.pixels[std::size_t((y + 2) * 5 + x + 1)] = frame.at(x, y);
    EXPECT_EQ(describe(load("offset.gif", b)), expected(expectedScreen));
}

TEST_F(LoadImage, GivesNothingForWhatIsNoReadablePicture) {
    const Picture p = distinct(5, 4, true), q = opaque(p);
    Bytes cutDds = dds(p, true);
    cutDds.pop_back();
    Bytes cutBc1 = ddsHeader(8, 8, 0x4, "DXT1", 0, {});
    cutBc1.resize(cutBc1.size() + 31);
    Bytes badCrc = png(p, true);
    badCrc[badCrc.size() - 12 - 5] ^= 1;  // the last byte of the IDAT data
    Bytes badIndexBmp = bmp(paletted(5, 4, 3), 8);
    badIndexBmp[14 + 40 + 12] = 7;  // the first row's first pixel names a colour the table lacks
    Bytes badIndexTga = tga(paletted(5, 4, 3), 1, 8);
    badIndexTga.back() = 9;
    const Bytes wholeJpeg = jpeg(opaque(distinct(40, 40, false)));
    Bytes damagedJpeg = wholeJpeg;
    for (std::size_t i = damagedJpeg.size() / 2; i < damagedJpeg.size() - 2; ++i) damagedJpeg[i] = 0xFF;
    const Bytes wholeTiff = tiffFile(q, {.compression = COMPRESSION_LZW});
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {
        {"empty.png", {}},
        {"words.png", {'h', 'e', 'l', 'l', 'o'}},
        {"picture.txt", pnm(q, 6)},  // a PPM is known by its extension only
        {"header-only.png", cut(png(p, true), 33)},
        {"cut-after-gama-header.png", cut(png(p, true), 41)},
        {"cut.png", cut(png(p, true), png(p, true).size() - 20)},
        {"bad-crc.png", badCrc},
        {"cut.jpg", cut(wholeJpeg, wholeJpeg.size() / 2)},
        {"damaged.jpg", damagedJpeg},
        {"cut.dds", cutDds},
        {"cut-bc1.dds", cutBc1},
        {"dx10.dds", ddsHeader(4, 4, 0x4, "DX10", 0, {})},
        {"16-bit.dds", ddsHeader(1, 1, 0x40, "", 16, {0xF800, 0x07E0, 0x001F, 0})},
        {"zero-width.png", png(Picture{0, 2, {}}, true)},
        {"cut.tga", cut(tga(p, 2, 32), 20)},
        {"rle-header-only.tga", cut(tga(distinct(5, 7, false), 10, 24), 18)},
        {"cut-rle.tga", cut(tga(q, 10, 24), tga(q, 10, 24).size() - 2)},
        {"huffman.tga", [&] { Bytes b = tga(p, 2, 32); b[2] = 32; return b; }()},
        {"bad-index.tga", badIndexTga},
        {"cut.bmp", cut(bmp(q, 24), bmp(q, 24).size() - 3)},
        {"cut-rle.bmp", cut(bmp(paletted(5, 4, 20), 8, BmpKind::rle), 14 + 40 + 20 * 4 + 10)},
        {"bad-index.bmp", badIndexBmp},
        {"cut.ppm", cut(pnm(q, 6), pnm(q, 6).size() - 3)},
        {"cut-plain.ppm", cut(pnm(q, 3), pnm(q, 3).size() - 8)},
        {"sample-over-maxval.ppm", [] { Bytes b; text(b, "P2 2 1 10 3 11\n"); return b; }()},
        {"maxval-0.ppm", [] { Bytes b; text(b, "P5 1 1 0\n\0"); return b; }()},
        {"maxval-65536.ppm", [] { Bytes b; text(b, "P5 1 1 65536\n\0\0"); return b; }()},
        {"pam.ppm", [] { Bytes b; text(b, "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\1\2\3"); return b; }()},
        {"cut.gif", cut(gif(paletted(5, 4, 6)), gif(paletted(5, 4, 6)).size() - 6)},
        {"cut.tif", cut(wholeTiff, wholeTiff.size() - 40)},
        {"cut.webp", cut(webp(p), webp(p).size() - 6)},
        {"cut.j2k", cut(jpeg2000(p, false), jpeg2000(p, false).size() / 2)},
        {"cut.jp2", cut(jpeg2000(p, true), jpeg2000(p, true).size() - 10)},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(load(c.name, c.bytes)), "empty") << c.name;

    EXPECT_TRUE(load(dir / "missing.png").isEmpty());
    EXPECT_TRUE(load(dir).isEmpty()) << "a folder";
    EXPECT_TRUE(load("/dev/zero").isEmpty()) << "a device";
    const fs::path fifo = dir / "pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(load(fifo).isEmpty()) << "a pipe is neither waited on nor read";
}

// Small files whose headers claim large pictures, or whose first frame or sizes the decoders must refuse before
// they allocate for them. Each is refused at once, whether its claim is past the limits or merely unbacked.
TEST_F(LoadImage, RefusesHugeAndUnbackedClaims) {
    const auto withSize = [](Bytes b, std::size_t at, std::uint32_t w, std::uint32_t h, bool big, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            b[at + std::size_t(big ? bytes - 1 - i : i)] = std::uint8_t(w >> (8 * i));
            b[at + std::size_t(bytes) + std::size_t(big ? bytes - 1 - i : i)] = std::uint8_t(h >> (8 * i));
        }
        return b;
    };
    const Picture p = distinct(3, 2, false);
    const Bytes smallPng = png(p, false), smallGif = gif(paletted(3, 2, 4)), smallTga = tga(p, 10, 24);
    const Bytes smallBmp = bmp(p, 24), smallJpeg = jpeg(p);
    std::size_t sof = 0;
    while (!(smallJpeg[sof] == 0xFF && smallJpeg[sof + 1] == 0xC0)) ++sof;
    Bytes bigJpeg = cut(smallJpeg, smallJpeg.size() - 100);
    bigJpeg[sof + 5] = 0x40, bigJpeg[sof + 6] = 0x00;  // 16384 rows
    bigJpeg[sof + 7] = 0x40, bigJpeg[sof + 8] = 0x00;  // of 16384 columns

    // GIF: the first frame's LZW code size 0 or 1, then a well-formed frame the library would find by resyncing.
    const auto codeSize = [&](std::uint8_t size) {
        Bytes b = smallGif;
        const std::size_t at = 13 + 12 + 10;
        b[at] = size;
        b.insert(b.end() - 1, smallGif.begin() + 13 + 12, smallGif.end() - 1);
        return b;
    };
    Bytes bigFrame = smallGif;
    bigFrame[13 + 12 + 5] = bigFrame[13 + 12 + 6] = bigFrame[13 + 12 + 7] = bigFrame[13 + 12 + 8] = 0xFF;
    // PNG sizes with the header's CRC made good again, so that only the size is wrong.
    const auto pngSize = [&](std::uint32_t w, std::uint32_t h) {
        Bytes b = withSize(smallPng, 16, w, h, true, 4);
        const auto crc = crc32(0, b.data() + 12, 17);
        for (int i = 0; i < 4; ++i) b[29 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
        return b;
    };
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {
        {"big.png", pngSize(65536, 65536)},
        {"wide.png", pngSize(1u << 21, 1)},
        {"unbacked.png", cut(pngSize(16384, 16384), 8 + 25 + 12 + 40)},
        {"big.bmp", withSize(smallBmp, 18, 65536, 65536, false, 4)},
        {"wide.bmp", withSize(smallBmp, 18, 1u << 21, 1, false, 4)},
        {"unbacked.bmp", cut(withSize(smallBmp, 18, 16384, 16384, false, 4), 60)},
        {"unbacked.tga", withSize(smallTga, 12, 65535, 4096, false, 2)},
        {"big.gif", withSize(smallGif, 6, 65535, 65535, false, 2)},
        {"unbacked.gif", withSize(withSize(smallGif, 6, 16384, 16384, false, 2), 13 + 12 + 5, 16384, 16384, false, 2)},
        {"frame-off-screen.gif", bigFrame},
        {"code-size-0.gif", codeSize(0)},
        {"code-size-1.gif", codeSize(1)},
        {"code-size-12.gif", codeSize(12)},
        {"unbacked.jpg", bigJpeg},
        {"big.dds", ddsHeader(65536, 65536, 0x41, "", 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000})},
        {"unbacked.dds", ddsHeader(16384, 16384, 0x4, "DXT1", 0, {})},
        {"big.webp", {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0,
                      0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"big.ppm", [] { Bytes b; text(b, "P6 100000 999999999999 255\n"); return b; }()},
        {"wide.ppm", [] { Bytes b; text(b, "P5 2097152 1 255\n"); return b; }()},
        {"comment-huge.ppm", [] { Bytes b; text(b, "P6\n#\n65535 65535\n255\n"); return b; }()},
        {"comment-unbacked.ppm", [] { Bytes b; text(b, "P6 #x\n16384#y\n16384 255\n"); return b; }()},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(load(c.name, c.bytes)), "empty") << c.name;

    Bytes j2k = jpeg2000(p, false);
    for (std::size_t at : {8u, 12u, 24u, 28u}) {  // Xsiz, Ysiz and the tile size: one 131072 x 131072 tile
        j2k[at] = 0, j2k[at + 1] = 2, j2k[at + 2] = j2k[at + 3] = 0;
    }
    EXPECT_TRUE(load("big.j2k", j2k).isEmpty());
}

// A GIF whose LZW stream clears its table before every pixel: giflib empties its whole table at each clear, so such
// a stream costs thousands of times its size. One that needs no more clears than any encoder makes is read.
TEST_F(LoadImage, RefusesAGifThatClearsItsTableAtEveryPixel) {
    const auto clearing = [](int w, int h) {
        const Picture p = paletted(w, h, 4);
        Bytes b = gif(p);
        b.resize(13 + 12 + 10);
        b.push_back(2);  // codes of 3 bits: 4 clears, 5 ends
        Bytes packed;
        std::uint32_t bits = 0;
        int held = 0;
        const auto emit = [&](std::uint32_t code) {
            bits |= code << held;
            for (held += 3; held >= 8; held -= 8, bits >>= 8) packed.push_back(std::uint8_t(bits));
        };
        for (int i = 0; i < w * h; ++i) {
            emit(4);
            emit(std::uint32_t((i % w + 3 * (i / w)) % 4));
        }
        emit(5);
        packed.push_back(std::uint8_t(bits));
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            b.push_back(std::uint8_t(n));
            b.insert(b.end(), packed.begin() + long(at), packed.begin() + long(at + n));
        }
        b.insert(b.end(), {0, 0x3B});
        return std::pair{b, p};
    };
    const auto [small, smallPicture] = clearing(300, 300);
    EXPECT_EQ(describe(load("clearing.gif", small)), expected(smallPicture)) << "90,000 clears";
    EXPECT_TRUE(load("clear-bomb.gif", clearing(1024, 600).first).isEmpty()) << "over 300,000 clears before the window";
}

// Every prefix of every seed, each loaded by a program of its own with a time limit: none may crash or hang, and
// each gives either nothing or exactly what the whole file gives.
TEST_F(LoadImage, EveryPrefixGivesNothingOrThePicture) {
    const auto run = [&](const fs::path& file) {
        tessaline::xdrive::ChildProcess child({loaderProgram().string(), file.string()});
        auto line = child.readLine(20s);
        const auto status = child.wait(5s);
        return std::pair{line.value_or("(no output)"), status};
    };
    for (const NamedFile& seed : seeds()) {
        const fs::path whole = write(seed.name, seed.bytes);
        const auto [full, fullStatus] = run(whole);
        ASSERT_EQ(fullStatus, 0) << seed.name;
        ASSERT_NE(full, "empty") << seed.name;
        // A few children at a time; each writes its own copy of the prefix.
        constexpr std::size_t batch = 8;
        for (std::size_t from = 0; from < seed.bytes.size(); from += batch) {
            std::vector<std::unique_ptr<tessaline::xdrive::ChildProcess>> children;
            const std::size_t to = std::min(seed.bytes.size(), from + batch);
            for (std::size_t n = from; n < to; ++n) {
                const fs::path prefix = write(std::to_string(n - from) + "-" + seed.name, cut(seed.bytes, n));
                children.push_back(std::make_unique<tessaline::xdrive::ChildProcess>(
                    std::vector<std::string>{loaderProgram().string(), prefix.string()}));
            }
            for (std::size_t k = 0; k < children.size(); ++k) {
                const auto line = children[k]->readLine(20s);
                const auto status = children[k]->wait(5s);
                ASSERT_TRUE(line && status == 0) << seed.name << " cut to " << from + k << " bytes: crashed or hung";
                // A plain-text file cut inside its last number is a file of its own.
                if (seed.name.starts_with("plain")) continue;
                EXPECT_TRUE(*line == "empty" || *line == full) << seed.name << " cut to " << from + k << " bytes: " << *line;
            }
        }
    }
}

// No uninitialised byte reaches a pixel: the loader runs under valgrind over the seeds, their cut copies and damaged
// files, printing every pixel it returns.
TEST_F(LoadImage, NoUninitialisedMemoryReachesAPixel) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the loader is built with AddressSanitizer, which valgrind cannot run";
#endif
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
    std::vector<std::string> argv = {"/usr/bin/env", "valgrind", "--quiet", "--error-exitcode=99", loaderProgram().string()};
    for (const NamedFile& seed : seeds()) {
        argv.push_back(write(seed.name, seed.bytes).string());
        for (std::size_t n = 1; n < seed.bytes.size(); n += 1 + seed.bytes.size() / 12)
            argv.push_back(write("cut" + std::to_string(n) + "-" + seed.name, cut(seed.bytes, n)).string());
        Bytes flipped = seed.bytes;
        for (std::size_t i = 24; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
        argv.push_back(write("damaged-" + seed.name, flipped).string());
    }
    tessaline::xdrive::ChildProcess valgrind(argv);
    std::size_t lines = 0;
    while (valgrind.readLine(120s)) ++lines;
    EXPECT_EQ(valgrind.wait(10s), 0) << "valgrind found a fault (its report is on standard error)";
    EXPECT_EQ(lines, argv.size() - 5);
}

namespace {

// 16-bit samples whose high byte is not their 8-bit value, nor is their little-endian reading.
constexpr std::uint16_t sixteenBit[] = {0x12FF, 0x8080, 0xFE7F, 0x0181};
constexpr std::uint8_t rounded(std::uint16_t v) { return std::uint8_t((std::uint32_t(v) * 255 + 32767) / 65535); }

Picture greyOf(const std::vector<std::uint8_t>& levels) {
    Picture p{int(levels.size()), 1, {}};
    for (const std::uint8_t v : levels) p.pixels.push_back({v, v, v, 255});
    return p;
}

// A PNG of one row of 16-bit grey samples.
Bytes greyPng16(const std::vector<std::uint16_t>& samples) {
    Bytes raw = {0};
    for (const std::uint16_t v : samples) raw.insert(raw.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    uLongf packedSize = compressBound(uLong(raw.size()));
    Bytes packed(packedSize);
    compress(packed.data(), &packedSize, raw.data(), uLong(raw.size()));
    packed.resize(packedSize);
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(std::uint8_t(v >> s));
    };
    const auto chunk = [&](const char* type, const Bytes& data) {
        be32(std::uint32_t(data.size()));
        const std::size_t start = b.size();
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), data.begin(), data.end());
        be32(std::uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    const auto w = std::uint32_t(samples.size());
    chunk("IHDR", {0, 0, std::uint8_t(w >> 8), std::uint8_t(w), 0, 0, 0, 1, 16, 0, 0, 0, 0});
    chunk("IDAT", packed);
    chunk("IEND", {});
    return b;
}

// A TIFF of one row of 16-bit grey samples, in the host's byte order as libtiff writes them.
Bytes greyTiff16(const std::vector<std::uint16_t>& samples) {
    const fs::path path = fs::temp_directory_path() / ("grey16-" + std::to_string(getpid()) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(samples.size()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<std::uint16_t> row(samples.begin(), samples.end());
    TIFFWriteScanline(tif, row.data(), 0, 0);
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return b;
}

std::size_t openDescriptors() {
    return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

}  // namespace

// Samples of more than 8 bits are rounded to 8, not cut, and 16-bit Netpbm samples are big-endian.
TEST_F(LoadImage, SixteenBitSamplesAreRounded) {
    const std::vector<std::uint16_t> samples(std::begin(sixteenBit), std::end(sixteenBit));
    std::vector<std::uint8_t> levels;
    for (const std::uint16_t v : samples) levels.push_back(rounded(v));
    Bytes pgm;
    text(pgm, "P5 4 1 65535\n");
    for (const std::uint16_t v : samples) pgm.insert(pgm.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
    Bytes ppm;
    text(ppm, "P3 4 1 65535\n");
    for (const std::uint16_t v : samples) text(ppm, std::to_string(v) + " " + std::to_string(v) + " " + std::to_string(v) + "\n");
    const struct {
        std::string name;
        Bytes bytes;
    } cases[] = {{"grey16.png", greyPng16(samples)}, {"grey16.pgm", pgm}, {"plain16.ppm", ppm}, {"grey16.tif", greyTiff16(samples)}};
    for (const auto& c : cases) EXPECT_EQ(describe(load(c.name, c.bytes)), expected(greyOf(levels))) << c.name;
}

// The transparent index is the control extension's fourth byte, whatever the delay before it says.
TEST_F(LoadImage, GifTransparentIndexFromItsControlExtension) {
    const Picture p{4, 1, {{200, 0, 0, 255}, {0, 200, 0, 255}, {0, 0, 200, 0}, {90, 90, 90, 255}}};
    Bytes b = gif(p);
    const std::size_t extension = 13 + (3u << ((b[10] & 7) + 1));
    ASSERT_EQ(b[extension + 1], 0xF9);
    ASSERT_EQ(b[extension + 6], 2) << "the blue one is index 2";
    b[extension + 4] = 1, b[extension + 5] = 3;  // a delay whose bytes are the other indices
    EXPECT_EQ(describe(load("delayed.gif", b)), expected(p));
}

// A WebP is held whole: past the limit it is refused before it is read, within it the same file loads.
TEST_F(LoadImage, RefusesAWebpLargerThanItMayHold) {
    const Picture p = distinct(5, 4, true);
    const HostileFile padded{"padded.webp", webp(p), s3d::PictureLimits{}.heldInput};
    save((dir / padded.name).string(), padded);
    EXPECT_TRUE(load(dir / padded.name).isEmpty());
    s3d::PictureLimits roomy;
    roomy.heldInput *= 2;
    EXPECT_EQ(describe(s3d::loadImage(s3d::fromUtf8((dir / padded.name).string()), dots, roomy)), expected(p))
        << "what follows the RIFF chunk is no part of the picture";
}

// Whatever way a decode ends, loaded, refused or thrown out of by a failed allocation, the file is closed.
TEST_F(LoadImage, LeavesNoDescriptorOpen) {
    std::vector<fs::path> files;
    for (const NamedFile& seed : seeds()) {
        files.push_back(write(seed.name, seed.bytes));
        files.push_back(write("cut-" + seed.name, cut(seed.bytes, seed.bytes.size() / 2)));
    }
    const std::size_t before = openDescriptors();
    for (const fs::path& file : files) load(file);
    EXPECT_EQ(openDescriptors(), before) << "after loads and refusals";
    for (const fs::path& file : files) {
        for (std::size_t n = 0;; ++n) {
            failAllocationAfter(n);
            try {
                load(file);
            } catch (const std::bad_alloc&) {
            }
            if (!stopFailingAllocations()) break;
        }
        ASSERT_EQ(openDescriptors(), before) << file.filename() << ": after failed allocations";
    }
}

// Files whose few bytes declare far more work or memory than they hold, one class each at several sizes: each is
// refused or gives its window, within 64 MiB above what the loader held before, in a program of its own.
TEST_F(LoadImage, HostileFilesStayWithinTheBudget) {
    // What each class gives at levels 0, 1 and 2: the start of the loader's line.
    const std::map<std::string, std::array<std::string, 3>> outcomes = {
        {"lossless-canvas.webp", {"empty", "empty", "empty"}},
        {"small-code-blocks.j2k", {"empty", "empty", "empty"}},
        {"tile-part-code-blocks.j2k", {"empty", "empty", "empty"}},
        {"one-pixel-precincts.j2k", {"empty", "empty", "empty"}},
        {"many-components.j2k", {"empty", "empty", "empty"}},
        {"tags-on-one-blob.tif", {"1x1 window 0,0 1x1 corner 555555ff", "empty", "empty"}},
        {"deflated-samples.tif", {"16x256 window 0,96 16x64 corner 00000000", "16x32768 window 0,16352 16x64 corner 00000000", "empty"}},
        {"interlaced-16-bit.png", {"1024x1024 window 480,480 64x64 corner 00000000", "8192x8192 window 4064,4064 64x64 corner 00000000", "empty"}},
        {"wide-16-bit.png", {"1048576x2 window 524256,0 64x2 corner 00000000", "empty", "empty"}},
        {"zero-alpha.bmp", {"128x128 window 32,32 64x64 corner 000000ff", "8192x8192 window 4064,4064 64x64 corner 000000ff",
                            "16384x16384 window 8160,8160 64x64 corner 000000ff"}},
    };
    for (int level = 0; level < 3; ++level) {
        for (const HostileFile& file : hostile(level)) {
            const fs::path path = dir / file.name;
            save(path.string(), file);
            tessaline::xdrive::ChildProcess child({loaderProgram().string(), "--peak", path.string()});
            const auto line = child.readLine(60s), peak = child.readLine(5s);
            ASSERT_EQ(child.wait(5s), 0) << file.name << " at level " << level;
            ASSERT_TRUE(line && peak) << file.name;
            EXPECT_EQ(line->substr(0, outcomes.at(file.name)[std::size_t(level)].size()), outcomes.at(file.name)[std::size_t(level)])
                << file.name << " at level " << level;
            EXPECT_LE(std::stol(peak->substr(9)), 64 * 1024) << file.name << " at level " << level << ": KiB above the start";
            fs::remove(path);
        }
    }
}
