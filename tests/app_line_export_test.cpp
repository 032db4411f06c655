#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/line_export.hpp"
#include "app/main_scene.hpp"
#include "app/model_loading.hpp"
#include "document/mqo_document_reader.hpp"
#include "kit/shell/camera_matrix.hpp"
#include "kit/core/text_reader.hpp"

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

// Worked by hand from the view: the eye `distance` from the origin at pitch a and yaw b, the field of view spanning
// the slide's height, ysf = 1 / tan(fov / 2) and xsf = ys / (16 / 9) each rounded to float once. A point at view
// x, y and depth z lands at X = 4572000 (1 + xsf x / z), Y = 2571750 (1 - ysf y / z).
TEST(LineExport, HandWorkedViews) {
    constexpr double halfPi = std::numbers::pi / 2;
    const struct Case {
        const char* view;
        Point3D angles;
        double distance;
        std::int32_t fov;
        s3d::Segment3D segment;
        LineShape expected;
    } cases[] = {
        // The worked example: F2, xsf 2.099278688430786 and ysf 3.732050895690918 at 30 degrees; (100, 100, 0) at
        // view (100, 100, 1500) lands at (5211860.14, 1931889.87).
        {"F2", {0, 0, 0}, 1500.0, 30, {{0, 0, 0}, {100, 100, 0}}, {red, 4572000, 1931889, 639860, 639860, false, true}},
        // F3, the eye at (1000, 0, 0): +z is to the right, so (0, 0, 100) is at view (100, 0, 1000), X 5531790.22.
        {"F3", {0, -halfPi, 0}, 1000.0, 30, {{0, 0, 0}, {0, 0, 100}}, {red, 4572000, 2571750, 959790, 0, false, false}},
        // F1, the eye at (0, 1500, 0) looking down: +z is up the slide, so (0, 0, 100) is at view (0, 100, 1500);
        // ysf is 1.7320507764816284 at 60 degrees: Y 2274789.89.
        {"F1 at 60 degrees", {halfPi, 0, 0}, 1500.0, 60, {{0, 0, 0}, {0, 0, 100}},
         {red, 4572000, 2274789, 0, 296960, false, true}},
        // The start view, pitch 0.5236 after yaw 0.5236 - pi/2: (100, 0, 0) is at view (50.0001, -43.3013,
        // 1425.0001) and (0, 100, 100) at (86.6025, 111.6026, 1493.3012): X 4908769.19 and 5128620.53, Y 2863400.46
        // and 1854446.19.
        {"start", {0.5236, -1.0471963267948965, 0}, 1500.0, 30, {{100, 0, 0}, {0, 100, 100}},
         {red, 4908769, 1854446, 219851, 1008954, false, true}},
        // 40 degrees: xs = 1.5454560484 rounds to 1.545456051826477; taken from ys rounded first it would be
        // 1.5454561710357666, 54 EMU further out at this point, 100 depths to the side.
        {"F2 at 40 degrees, far to the side", {0, 0, 0}, 1500.0, 40, {{0, 0, 0}, {150000, 0, 0}},
         {red, 4572000, 2571750, 706582506, 0, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        const auto shapes = projectLineGroups({{{c.segment}, red}}, c.angles, c.distance, c.fov, {});
        ASSERT_EQ(shapes.size(), 1u);
        const LineShape& s = shapes[0];
        const LineShape& e = c.expected;
        EXPECT_EQ(std::tie(s.x, s.y, s.cx, s.cy), std::tie(e.x, e.y, e.cx, e.cy));
        EXPECT_EQ(std::pair(s.flipH, s.flipV), std::pair(e.flipH, e.flipV));
        EXPECT_EQ(s.color, red);
    }
}

TEST(LineExport, OnlyThePartInFrontOfTheEyeIsKept) {
    // (100, 0, -2000) lies at view depth -500. The segment meets depth 1 at 1499/2000 of the way from the origin,
    // at (74.95, 0, -1499): the shape runs from the centre off the right edge, as the preview draws it, where
    // dividing by the negative depth would mirror its end to the left of the centre.
    const auto shapes = project({{{100, 0, -2000}, {0, 0, 0}}});
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].x, 4572000);
    EXPECT_EQ(shapes[0].cx, 719362767);  // 74.95 x 2.099278688430786 x 4572000, truncated
    EXPECT_EQ(shapes[0].y, 2571750);
    EXPECT_EQ(shapes[0].cy, 0);
    EXPECT_TRUE(shapes[0].flipH);
    EXPECT_FALSE(shapes[0].flipV);
}

TEST(LineExport, ViewDepthDecidesWhatIsKept) {
    struct Case {
        double z0, z1;  // the segment from (0, 0, z0) to (0, 0, z1) at distance 1500: view depths 1500 + z
        bool kept;
    };
    const Case cases[] = {
        {-1500.0, 0.0, true},       // an end on the eye's plane: cut at depth 1
        {-1499.5, 0.0, true},       // an end between the eye and the near plane
        {-3000.0, 0.0, true},       // an end behind the eye
        {-1499.0, -1499.0, true},   // both ends exactly on the near plane
        {-1499.0, -3000.0, true},   // one end on it, the other behind: what is left is a point
        {-1499.5, -1499.2, false},  // wholly between the eye and the near plane
        {-3000.0, -1500.0, false},  // wholly behind
    };
    for (const Case& c : cases) {
        const auto shapes = project({{{0, 0, c.z0}, {0, 0, c.z1}}});
        ASSERT_EQ(shapes.size(), c.kept ? 1u : 0u) << c.z0 << " to " << c.z1;
        if (c.kept) {
            EXPECT_EQ(shapes[0].x, 4572000) << c.z0 << " to " << c.z1;  // on the axis: the centre
        }
    }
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

TEST(LineExport, ShapesBeyondInt32AreCutToTheSlideWidenedByOneSlide) {
    // Depth 1.0000001 keeps the end, but it lands about 10^10 EMU right of the slide: the shape runs from the
    // centre to the right edge of the widened slide, x 18,288,000, its direction kept.
    const auto far = project({{{1000, 0, -1498.9999999}, {0, 0, 0}}});
    ASSERT_EQ(far.size(), 1u);
    EXPECT_EQ(far[0].x, 4572000);
    EXPECT_EQ(far[0].cx, 18288000 - 4572000);
    EXPECT_EQ(far[0].y, 2571750);
    EXPECT_EQ(far[0].cy, 0);
    EXPECT_TRUE(far[0].flipH);
    EXPECT_FALSE(far[0].flipV);
    // Its mirror image up and to the left: cut at the top edge, y -5,143,500, flips from its own direction.
    const auto upLeft = project({{{0, 0, 0}, {-1000, 1000, -1498.9999999}}});
    ASSERT_EQ(upLeft.size(), 1u);
    EXPECT_EQ(upLeft[0].y, -5143500);
    EXPECT_EQ(upLeft[0].cy, 2571750 + 5143500);
    EXPECT_EQ(upLeft[0].cx, 2571750 + 5143500);  // at 45 degrees in view space, the slide's x and y units agree
    EXPECT_TRUE(upLeft[0].flipH);
    EXPECT_TRUE(upLeft[0].flipV);
    EXPECT_EQ(upLeft[0].x, 4572000 - upLeft[0].cx);
    // In front after the cut, but wholly far to the right of the widened slide: nothing of it is shown.
    EXPECT_TRUE(project({{{1e6, 0, -1499}, {1e6, 0, -1600}}}).empty());
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(project({{{inf, 0, 0}, {0, 0, 0}}}).empty());
    EXPECT_TRUE(project({{{std::nan(""), 0, 0}, {0, 0, 0}}}).empty());
    // Far enough that the view depth of the far end overflows to infinity while its x and y stay 0: the end
    // divides to the slide's centre, but its divided depth is no number, and that drops the segment.
    EXPECT_TRUE(project({{{0, 0, std::numeric_limits<double>::max()}, {0, 0, 0}}}, front, 1e300).empty());
    // A shape that fits int32 is written as projected, however far off the slide: 2 * 10^9 EMU to the right.
    const auto wide = project({{{0, 0, 0}, {220, 0, 0}}}, front, 1.0);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_GT(wide[0].cx, 2000000000);
}

namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(TESSALINE_SHARED_DIR) / "fixtures" / "mqo";
constexpr double slideWidth = 9144000.0, slideHeight = 5143500.0;

struct View {
    const char* name;
    Point3D angles;
    double distance;
};

const Point3D startAngles{Data::initialPitch, Data::initialYaw, 0.0};

struct Clip {
    double x, y, z, w;
};

Clip transform(const float m[16], const Point3D& p) {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14], m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15]};
}

// The preview draws through the camera that MainScene::render sets (look-at point at the origin), here with the
// export's near distance 1 in place of the preview's own 0.1, and its 16:9 window.
struct Preview {
    float matrix[16];

    explicit Preview(const View& view) {
        s3d::Camera3D camera = previewCamera(view.angles, view.distance, {0, 0, 0}, 30);
        camera.nearClip = 1.0;
        EXPECT_TRUE(s3d::cameraMatrix(camera, 960.0 / 540.0, matrix));
    }

    double depth(const Point3D& p) const { return transform(matrix, p).w; }

    // What the window shows of a segment, in slide EMU: cut where OpenGL cuts (z = -w), divided by w, the
    // device square stretched over the slide. None when the segment lies wholly behind the near plane.
    s3d::Optional<std::pair<s3d::Point2D, s3d::Point2D>> draw(const s3d::Segment3D& s) const {
        Clip a = transform(matrix, s.begin), b = transform(matrix, s.end);
        const double da = a.z + a.w, db = b.z + b.w;
        if (da < 0 && db < 0) return std::nullopt;
        if (da < 0 || db < 0) {
            Clip& out = da < 0 ? a : b;
            const Clip in = da < 0 ? b : a;
            const double t = (da < 0 ? db : da) / (std::abs(da - db));
            out = {in.x + (out.x - in.x) * t, in.y + (out.y - in.y) * t, in.z + (out.z - in.z) * t,
                   in.w + (out.w - in.w) * t};
        }
        const auto onSlide = [](const Clip& c) {
            return s3d::Point2D{(c.x / c.w + 1.0) * slideWidth * 0.5, (1.0 - c.y / c.w) * slideHeight * 0.5};
        };
        return std::pair{onSlide(a), onSlide(b)};
    }
};

// A shape beyond int32 shows what the preview draws of the segment from p to q inside the slide widened by one
// slide on every side, or is left out when that is nothing.
void expectCutToWidenedSlide(const s3d::Array<LineShape>& shapes, s3d::Point2D p, s3d::Point2D q,
                             const std::string& where) {
    // The part of the segment inside the rectangle, as a stretch [from, to] of the way from p to q.
    double from = 0.0, to = 1.0;
    const auto within = [&](double start, double step, double low, double high) {
        if (step == 0.0) {
            if (start < low || start > high) from = 2.0;
            return;
        }
        const double a = (low - start) / step, b = (high - start) / step;
        from = std::max(from, std::min(a, b));
        to = std::min(to, std::max(a, b));
    };
    within(p.x, q.x - p.x, -slideWidth, 2 * slideWidth);
    within(p.y, q.y - p.y, -slideHeight, 2 * slideHeight);
    if (from > to) {
        EXPECT_TRUE(shapes.empty()) << where << " misses the widened slide";
        return;
    }
    ASSERT_EQ(shapes.size(), 1u) << where << " crosses the widened slide";
    const s3d::Point2D a{p.x + (q.x - p.x) * from, p.y + (q.y - p.y) * from};
    const s3d::Point2D b{p.x + (q.x - p.x) * to, p.y + (q.y - p.y) * to};
    const LineShape& s = shapes[0];
    // The cut ends move with the float error of the far end, a few 1e-5 of the widened slide.
    const auto near = [](double value, double expected) { return std::abs(value - expected) <= 1e3; };
    EXPECT_TRUE(near(s.x, std::min(a.x, b.x)) && near(s.y, std::min(a.y, b.y))) << where << ": " << s.x << ", " << s.y;
    EXPECT_TRUE(near(s.cx, std::abs(a.x - b.x)) && near(s.cy, std::abs(a.y - b.y))) << where << ": " << s.cx << " x " << s.cy;
    EXPECT_GE(s.x, -slideWidth);
    EXPECT_LE(s.x + s.cx, 2 * slideWidth + 1);
    EXPECT_GE(s.y, -slideHeight);
    EXPECT_LE(s.y + s.cy, 2 * slideHeight + 1);
    if (std::abs(a.x - b.x) > 1e3) {
        EXPECT_EQ(s.flipH, p.x > q.x) << where;
    }
    if (std::abs(a.y - b.y) > 1e3) {
        EXPECT_EQ(s.flipV, p.y > q.y) << where;
    }
}

// Every segment exported alone must give the shape the preview draws, to the precision of the preview's float
// matrix, or no shape when the preview draws none; a shape beyond int32 is the part the preview draws inside the
// slide widened by one slide on every side. Counts the segments cut at the near plane and those beyond int32.
struct Seen {
    int cut = 0, beyondInt32 = 0;
};

Seen expectSlideShowsPreview(const s3d::Array<s3d::Segment3D>& segments, const View& view) {
    SCOPED_TRACE(view.name);
    const Preview preview(view);
    int cut = 0, beyondInt32 = 0;
    for (const s3d::Segment3D& segment : segments) {
        const double d0 = preview.depth(segment.begin), d1 = preview.depth(segment.end);
        if (std::abs(d0 - 1.0) < 1e-3 || std::abs(d1 - 1.0) < 1e-3) continue;  // the two cameras may round apart
        if ((d0 < 1.0) != (d1 < 1.0)) ++cut;
        const auto shapes = projectLineGroups({{{segment}, red}}, view.angles, view.distance, 30, {});
        const auto drawn = preview.draw(segment);
        const auto where = [&] {
            std::ostringstream out;
            out << "(" << segment.begin.x << ", " << segment.begin.y << ", " << segment.begin.z << ") to ("
                << segment.end.x << ", " << segment.end.y << ", " << segment.end.z << ")";
            return out.str();
        };
        if (!drawn) {
            EXPECT_TRUE(shapes.empty()) << where();
            continue;
        }
        const auto [p, q] = *drawn;
        const double left = std::min(p.x, q.x), top = std::min(p.y, q.y);
        const double width = std::abs(p.x - q.x), height = std::abs(p.y - q.y);
        // The preview's matrix is float: at the near plane a depth of about 1 carries the float error of the
        // model's size and distance, which moves a cut end by up to a few 1e-5 of its place.
        const auto near = [](double value, double expected) {
            return std::abs(value - expected) <= 1e-4 * std::abs(expected) + 2.0;
        };
        const double largest = std::max({std::abs(left), std::abs(top), width, height});
        if (largest > 2147483647.0 * (1.0 - 1e-5)) {
            ++beyondInt32;
            expectCutToWidenedSlide(shapes, p, q, where());
            continue;
        }
        if (shapes.size() != 1) {
            ADD_FAILURE() << where() << " gives " << shapes.size() << " shapes";
            continue;
        }
        const LineShape& s = shapes[0];
        EXPECT_TRUE(near(s.x, left) && near(s.y, top)) << where() << ": " << s.x << ", " << s.y;
        EXPECT_TRUE(near(s.cx, width) && near(s.cy, height)) << where() << ": " << s.cx << " x " << s.cy;
        if (!near(p.x, q.x)) {
            EXPECT_EQ(s.flipH, p.x > q.x) << where();
        }
        if (!near(p.y, q.y)) {
            EXPECT_EQ(s.flipV, p.y > q.y) << where();
        }
    }
    return {cut, beyondInt32};
}

s3d::Array<s3d::Segment3D> randomSegments(double reach, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(-reach, reach);
    s3d::Array<s3d::Segment3D> segments;
    for (int i = 0; i < 400; ++i) {
        const Point3D a{coordinate(random), coordinate(random), coordinate(random)};
        segments.push_back({a, {coordinate(random), coordinate(random), coordinate(random)}});
    }
    return segments;
}

s3d::Array<LineGroup> fixtureLines(const char* name) {
    MqoDocument document;
    s3d::TextReader reader(s3d::fromUtf8((kFixtures / name).string()));
    EXPECT_TRUE(readMqoDocument(reader, document)) << name;
    s3d::Array<LineGroup> groups;
    appendDocumentLines(document, groups);
    return groups;
}

}  // namespace

TEST(LineExport, TheSlideShowsWhatThePreviewShows) {
    // Segments all around the eye, so that many of them pass behind it, at views from afar and from inside.
    const View views[] = {
        {"start", startAngles, 1500.0},
        {"F1 from above", {std::numbers::pi / 2, 0.0, 0.0}, 1000.0},
        {"F3 from the side", {0.0, -std::numbers::pi / 2, 0.0}, 300.0},
        {"distance 1", startAngles, 1.0},
        {"distance 1, F2", {0.0, 0.0, 0.0}, 1.0},
        {"distance 0, F2", {0.0, 0.0, 0.0}, 0.0},  // the wheel's floor: the eye on its look-at point
        {"distance 0", startAngles, 0.0},
        {"distance 0, F3", {0.0, -std::numbers::pi / 2, 0.0}, 0.0},
    };
    unsigned seed = 1;
    for (const View& view : views) {
        const double reach = std::max(view.distance * 1.5, 40.0);
        EXPECT_GT(expectSlideShowsPreview(randomSegments(reach, seed++), view).cut, 40) << view.name;
    }
}

TEST(LineExport, ARealModelAroundTheEyeLooksAsInThePreview) {
    // Its vertices reach 137,935 from the origin, so the eye at the start view is inside it.
    if (!fs::is_directory(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    s3d::Array<s3d::Segment3D> segments;
    for (const LineGroup& group : fixtureLines("pangya_blue02.mqo"))
        segments.insert(segments.end(), group.lines.begin(), group.lines.end());
    ASSERT_EQ(segments.size(), 8329u);
    const Seen seen = expectSlideShowsPreview(segments, {"start", startAngles, 1500.0});
    EXPECT_GT(seen.cut, 0) << "the eye's plane cuts some";
    EXPECT_GT(seen.beyondInt32, 0) << "some cut ends land beyond int32, and are on the slide all the same";
}

TEST(LineExport, EveryDistinctEdgeOfARealModelOnce) {
    if (!fs::is_directory(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    // Counted from the file's bytes alone: (object, material, smaller index, larger index) of every face edge.
    std::ifstream in(kFixtures / "lsb_miku.mqo", std::ios::binary);
    std::set<std::tuple<int, long, long, long>> edges;
    long materials = 1;
    int object = -1;
    bool inFaces = false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t first = line.find_first_not_of(" \t");
        const std::string trimmed = first == std::string::npos ? "" : line.substr(first);
        if (line.starts_with("Material ")) materials = std::max(1L, std::stol(line.substr(9)));
        if (line.starts_with("Object")) ++object;
        if (trimmed.starts_with("face ")) inFaces = true;
        else if (trimmed.starts_with("}")) inFaces = false;
        else if (inFaces) {
            const auto list = [&](const std::string& item) {
                const std::size_t at = trimmed.find(" " + item + "(");
                std::vector<long> values;
                if (at == std::string::npos) return values;
                std::istringstream numbers(trimmed.substr(at + item.size() + 2));
                for (long v; numbers >> v;) values.push_back(v);  // up to the ")"
                return values;
            };
            const std::vector<long> v = list("V"), m = list("M");
            const long material = std::clamp(m.empty() ? 0L : m[0], 0L, materials - 1);
            const std::size_t k = v.size();
            for (std::size_t i = 0; i < (k == 2 ? 1 : k); ++i) {
                const long a = v[i], b = v[(i + 1) % k];
                edges.insert({object, material, std::min(a, b), std::max(a, b)});
            }
        }
    }
    EXPECT_EQ(edges.size(), 35809u);

    std::size_t exported = 0;
    for (const LineGroup& group : fixtureLines("lsb_miku.mqo")) exported += group.lines.size();
    EXPECT_EQ(exported, edges.size());
    EXPECT_EQ(projectLineGroups(fixtureLines("lsb_miku.mqo"), startAngles, 1500.0, 30, {}).size(), edges.size());
}
