/*
 * End-to-end tests of makeDots: each test writes a picture into a temporary folder, converts it
 * into a presentation and reads the slide's shapes back. The expected values pin the rules down:
 * at most a 64 × 64 window of pixels, centred with offsets rounded down; one square per kept
 * pixel, in reading order from 288000 EMU; cells of 144000 or 72000 EMU; pixels dropped by a key
 * colour or an alpha threshold. Most pictures colour each pixel by its coordinates, so a square's
 * colour shows which pixel it came from.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "app/dot_export.hpp"
#include "kit/core/color.hpp"
#include "tests/package_support.hpp"
#include "tests/slide_shapes.hpp"
#include "tests/support/picture_files.hpp"

namespace fs = std::filesystem;
using s3d::Color32;

namespace {

// Uncompressed 32-bit TGA, rows from the top: read by its extension, with alpha.
void writeTga(const fs::path& file, int w, int h, const std::function<Color32(int, int)>& pixel) {
    // After the 18-byte header, where width and height are each stored low byte first, every pixel
    // is written in B, G, R, A order, row by row from y = 0.
    std::string b(18, '\0');
    b[2] = 2;
    b[12] = char(w & 255), b[13] = char(w >> 8), b[14] = char(h & 255), b[15] = char(h >> 8);
    b[16] = 32;
    b[17] = 0x28;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color32 c = pixel(x, y);
            b += {char(c.b), char(c.g), char(c.r), char(c.a)};
        }
    writeFile(file, b);
}

// Upper-case RRGGBB without alpha, the form a square's colour is compared in.
std::string hex(Color32 c) { return fmt::format("{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

// Each pixel's colour tells where it came from.
Color32 coordinates(int x, int y) { return {std::uint8_t(x), std::uint8_t(y), 7, 255}; }

class DotExport : public ::testing::Test {
protected:
    // A failed makeDots is reported but the output is still read, since ASSERT cannot be used in a
    // function that returns a value.
    std::vector<SlideShape> convert(int w, int h, const std::function<Color32(int, int)>& pixel, int keyMode = 0,
                                    int alphaMin = 0) {
        const fs::path picture = folder.path() / "picture.tga";
        writeTga(picture, w, h, pixel);
        const fs::path out = folder.path() / "out.pptx";
        EXPECT_TRUE(makeDots(s3d::fromUtf8(picture.string()), s3d::fromUtf8(out.string()), keyMode, alphaMin));
        return readSlideShapes(out);
    }

    TemporaryFolder folder;
    WorkingDirectory workingDirectory{builtTemplateParent()};
};

}  // namespace

TEST_F(DotExport, WindowAndCellSize) {
    struct Case {
        int w, h;
        int cell, firstColumn, firstRow, columns, rows;
    };
    // In these cases the cell is 144000 EMU when at most 32 rows show and 72000 when more do; the
    // window starts at column (w − 64) / 2 rounded down, so a width of 66 gives 1, 65 gives 0, and
    // 101 rows give row 18.
    const Case cases[] = {
        {10, 10, 144000, 0, 0, 10, 10},  {64, 64, 72000, 0, 0, 64, 64},   {64, 32, 144000, 0, 0, 64, 32},
        {3, 33, 72000, 0, 0, 3, 33},     {100, 50, 72000, 18, 0, 64, 50}, {65, 3, 144000, 0, 0, 64, 3},
        {66, 3, 144000, 1, 0, 64, 3},    {3, 66, 72000, 0, 1, 3, 64},     {70, 101, 72000, 3, 18, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} x {}", c.w, c.h));
        const auto shapes = convert(c.w, c.h, coordinates);
        ASSERT_EQ(shapes.size(), std::size_t(c.columns * c.rows));
        const SlideShape& first = shapes.front();
        const SlideShape& last = shapes.back();
        EXPECT_EQ(first.x, 288000);
        EXPECT_EQ(first.y, 288000);
        EXPECT_EQ(first.cx, c.cell);
        EXPECT_EQ(first.cy, c.cell);
        EXPECT_EQ(first.color, hex(coordinates(c.firstColumn, c.firstRow)));
        // The last square's far edges show the window's width and height in cells.
        EXPECT_EQ(last.x + last.cx, 288000 + c.columns * c.cell);
        EXPECT_EQ(last.y + last.cy, 288000 + c.rows * c.cell);
        EXPECT_EQ(last.color, hex(coordinates(c.firstColumn + c.columns - 1, c.firstRow + c.rows - 1)));
        EXPECT_EQ(shapes[1].color, hex(coordinates(c.firstColumn + 1, c.firstRow)));  // reading order
    }
}

TEST_F(DotExport, KeyColourFromTheCornerOutsideTheWindow) {
    const Color32 corner{9, 9, 9, 255};
    // With width 66 the window starts at column 1, so column 0 lies outside yet still gives the
    // key; column 40 matches it in both rows.
    const auto shapes = convert(66, 2, [&](int x, int y) { return x == 0 || x == 40 ? corner : coordinates(x, y); }, 1);
    EXPECT_EQ(shapes.size(), 64u * 2 - 2);  // column 0 lies outside; column 40 matches the key
}

// A picture larger than the window both ways, in a format read row by row from the bottom and in one read from the
// top: every square is the window's pixel, and the key is the corner's colour though the corner lies outside.
TEST_F(DotExport, LargerPictureGivesTheWindowsPixels) {
    namespace pictures = tessaline::pictures;
    // 100 × 70 gives a window from column 18 and row 3, with 72000 EMU cells.
    pictures::Picture p = pictures::opaque(pictures::distinct(100, 70, false));
    p.pixels[std::size_t(10 * 100 + 40)] = p.at(0, 0);  // column 40, row 10: inside the window, the key's colour
    for (const auto& [name, bytes] : {std::pair{"picture.png", pictures::png(p, false)},
                                      std::pair{"picture.bmp", pictures::bmp(p, 24)}}) {
        SCOPED_TRACE(name);
        const fs::path picture = folder.path() / name, out = folder.path() / "out.pptx";
        writeFile(picture, std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(makeDots(s3d::fromUtf8(picture.string()), s3d::fromUtf8(out.string()), 1, 0));
        const auto shapes = readSlideShapes(out);
        ASSERT_EQ(shapes.size(), 64u * 64 - 1);
        std::size_t i = 0;
        // Shapes come in reading order over the window, skipping the one keyed pixel.
        for (int y = 3; y < 67; ++y)
            for (int x = 18; x < 82; ++x) {
                if (x == 40 && y == 10) continue;
                ASSERT_EQ(shapes[i].color, hex(p.at(x, y))) << x << "," << y;
                EXPECT_EQ(shapes[i].x, 288000 + (x - 18) * 72000);
                EXPECT_EQ(shapes[i].y, 288000 + (y - 3) * 72000);
                ++i;
            }
    }
}

TEST_F(DotExport, WhiteKeyComparesAlphaToo) {
    const auto white = [](std::uint8_t a) { return [a](int x, int) { return x == 0 ? Color32{255, 255, 255, a} : Color32{255, 0, 0, 255}; }; };
    // With key mode 2 an opaque white pixel is dropped; at alpha 254 it no longer equals the key,
    // and the alpha threshold of 128 keeps it, so both pixels give squares.
    EXPECT_EQ(convert(2, 1, white(255), 2).size(), 1u);
    const auto shapes = convert(2, 1, white(254), 2, 128);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].color, "FFFFFF");
}

TEST_F(DotExport, AlphaThreshold) {
    // Three columns with alpha 0, 254 and 255: a threshold of 0 keeps all three, even the fully
    // transparent one, while 255 keeps only the opaque pixel, whose colour is written without
    // alpha.
    const auto alphas = [](int x, int) { return Color32{1, 2, 3, std::uint8_t(x == 0 ? 0 : x == 1 ? 254 : 255)}; };
    EXPECT_EQ(convert(3, 1, alphas, 0, 0).size(), 3u);
    EXPECT_EQ(convert(3, 1, alphas, 0, 255).size(), 1u);
    EXPECT_EQ(convert(3, 1, alphas, 0, 255)[0].color, "010203");
}

TEST_F(DotExport, PictureAllOfTheKeyColourGivesAnEmptySlide) {
    // Every pixel is dropped, yet convert still expects makeDots to succeed, and the slide reads
    // back with no shapes.
    EXPECT_TRUE(convert(4, 4, [](int, int) { return Color32{0, 0, 0, 255}; }, 3).empty());
}

TEST_F(DotExport, UnreadablePictureWritesNothing) {
    const fs::path out = folder.path() / "out.pptx";
    writeFile(folder.path() / "notes.txt", "not a picture");
    // A file that is not a picture, a path that does not exist and a directory: each must fail and
    // leave no output file, checked after every attempt.
    for (const fs::path& picture : {folder.path() / "notes.txt", folder.path() / "missing.png", folder.path()}) {
        EXPECT_FALSE(makeDots(s3d::fromUtf8(picture.string()), s3d::fromUtf8(out.string()), 2, 128));
        EXPECT_FALSE(fs::exists(out));
    }
}
