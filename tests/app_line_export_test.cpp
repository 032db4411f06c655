#include <gtest/gtest.h>

#include <limits>
#include <numbers>

#include "app/line_export.hpp"

using s3d::Color32;
using s3d::Point3D;

namespace {

const Color32 red{255, 0, 0, 255};
const Point3D front{0.0, 0.0, 0.0};  // the F2 view: pitch 0, yaw 0

s3d::Array<LineShape> project(std::initializer_list<s3d::Segment3D> lines, const Point3D& angles = front,
                              double distance = 1500.0, s3d::Optional<Color32> forced = {}) {
    const s3d::Array<LineGroup> groups{{lines, red}};
    return projectLineGroups(groups, angles, distance, 30, forced);
}

}  // namespace

TEST(LineExport, WorkedExample) {
    const auto shapes = project({{{0, 0, 0}, {100, 100, 0}}});
    ASSERT_EQ(shapes.size(), 1u);
    const LineShape& s = shapes[0];
    EXPECT_EQ(s.x, 4572000);
    EXPECT_EQ(s.y, 1931889);
    EXPECT_EQ(s.cx, 639860);
    EXPECT_EQ(s.cy, 639860);
    EXPECT_FALSE(s.flipH);
    EXPECT_TRUE(s.flipV);
    EXPECT_EQ(s.color, red);
}

TEST(LineExport, PointBehindTheEyeIsMirroredThroughTheCentre) {
    // (100, 0, -2000) lies at view depth -500 and lands at X 2652419.57, left of the centre.
    const auto shapes = project({{{100, 0, -2000}, {0, 0, 0}}});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].x, 2652419);
    EXPECT_EQ(shapes[0].cx, 1919580);  // 4572000 - 2652419.57, truncated
    EXPECT_FALSE(shapes[0].flipH);
}

TEST(LineExport, ViewDepthDecidesWhatIsKept) {
    struct Case {
        double z;  // document point (0, 0, z) at distance 1500: view depth 1500 + z
        bool kept;
    };
    const Case cases[] = {{-1500.0, false}, {-1499.5, false}, {-1499.0, true}, {-1400.0, true}, {-3000.0, true}};
    for (const Case& c : cases)
        EXPECT_EQ(project({{{0, 0, c.z}, {0, 0, 0}}}).size(), c.kept ? 1u : 0u) << "z " << c.z;
}

TEST(LineExport, StraightAndDegenerateLines) {
    const auto shapes = project({{{0, 0, 0}, {0, -100, 0}}, {{100, 0, 0}, {0, 0, 0}}, {{5, 5, 5}, {5, 5, 5}}});
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(shapes[0].cx, 0);  // vertical
    EXPECT_FALSE(shapes[0].flipH);
    EXPECT_FALSE(shapes[0].flipV);
    EXPECT_EQ(shapes[1].cy, 0);  // horizontal, drawn leftward
    EXPECT_TRUE(shapes[1].flipH);
    EXPECT_FALSE(shapes[1].flipV);
    EXPECT_EQ(shapes[2].cx, 0);
    EXPECT_EQ(shapes[2].cy, 0);
}

TEST(LineExport, OriginLandsOnTheCentreWhateverTheAngles) {
    for (const Point3D angles : {Point3D{0.5236, -1.0471963267948965, 0}, Point3D{std::numbers::pi / 2, 0, 0}}) {
        const auto shapes = project({{{0, 0, 0}, {0, 0, 0}}}, angles);
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_EQ(shapes[0].x, 4572000);
        EXPECT_EQ(shapes[0].y, 2571750);
    }
}

TEST(LineExport, ForcedColourAndOrderOfGroupsAndSegments) {
    const Color32 blue{0, 0, 255, 255};
    const s3d::Array<LineGroup> groups{
        {{{{0, 0, 0}, {10, 0, 0}}, {{0, 0, 0}, {20, 0, 0}}}, red},
        {{{{0, 0, 0}, {30, 0, 0}}}, blue},
    };
    const auto own = projectLineGroups(groups, front, 1500.0, 30, {});
    ASSERT_EQ(own.size(), 3u);
    EXPECT_LT(own[0].cx, own[1].cx);
    EXPECT_LT(own[1].cx, own[2].cx);
    EXPECT_EQ(own[0].color, red);
    EXPECT_EQ(own[2].color, blue);
    const auto black = projectLineGroups(groups, front, 1500.0, 30, Color32{0, 0, 0, 255});
    for (const LineShape& s : black) EXPECT_EQ(s.color, (Color32{0, 0, 0, 255}));
}

TEST(LineExport, SlideValuesBeyondInt32AreDropped) {
    // Depth 1.0000001 keeps the end, but it lands about 10^10 EMU off the slide.
    const auto far = project({{{1000, 0, -1498.9999999}, {0, 0, 0}}});
    EXPECT_TRUE(far.empty());
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(project({{{inf, 0, 0}, {0, 0, 0}}}).empty());
    EXPECT_TRUE(project({{{std::nan(""), 0, 0}, {0, 0, 0}}}).empty());
}
