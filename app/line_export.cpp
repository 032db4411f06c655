#include "app/line_export.hpp"

#include <algorithm>
#include <cmath>

#include "package/slide_geometry.hpp"

namespace {

constexpr double slideWidth = slide::widthEmu;
constexpr double slideHeight = slide::heightEmu;

// A point after the projection: x, y and z before the divide by w, the view depth.
struct ClipPoint {
    double x, y, z, w;
};

// Rotation about the origin, then the left-handed perspective with near 1 and far 100001 whose entries are
// 32-bit floats; every product is taken in double after widening, term by term, in matrix order.
class Projection {
public:
    Projection(const s3d::Point3D& viewAngles, double distance, std::int32_t fovDegrees) : m_distance(distance) {
        const double cb = std::cos(-viewAngles.y), sb = std::sin(-viewAngles.y);
        const double ca = std::cos(-viewAngles.x), sa = std::sin(-viewAngles.x);
        const double ry[3][3] = {{cb, 0, -sb}, {0, 1, 0}, {sb, 0, cb}};
        const double rx[3][3] = {{1, 0, 0}, {0, ca, sa}, {0, -sa, ca}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m_r[i][j] = ry[i][0] * rx[0][j] + ry[i][1] * rx[1][j] + ry[i][2] * rx[2][j];

        const double fov = fovDegrees * 0.017453292519943295;
        const double ys = 1.0 / std::tan(fov * 0.5);
        const double xs = ys / slide::aspect;
        const double q = static_cast<float>(1.00001);
        m_p[0][0] = static_cast<float>(xs);
        m_p[1][1] = static_cast<float>(ys);
        m_p[2][2] = q;
        m_p[2][3] = 1.0;
        m_p[3][2] = -q;
    }

    ClipPoint toClip(const s3d::Point3D& p) const {
        const double v[4] = {
            p.x * m_r[0][0] + p.y * m_r[1][0] + p.z * m_r[2][0],
            p.x * m_r[0][1] + p.y * m_r[1][1] + p.z * m_r[2][1],
            p.x * m_r[0][2] + p.y * m_r[1][2] + p.z * m_r[2][2] + m_distance,
            1.0,
        };
        double clip[4];
        for (int j = 0; j < 4; ++j) clip[j] = v[0] * m_p[0][j] + v[1] * m_p[1][j] + v[2] * m_p[2][j] + v[3] * m_p[3][j];
        return {clip[0], clip[1], clip[2], clip[3]};
    }

private:
    double m_r[3][3];
    double m_p[4][4] = {};
    double m_distance;
};

constexpr double nearDepth = 1.0;  // the projection's near distance

// Normalised device x and y (-1 to 1 across) in EMU.
s3d::Point2D onSlide(double x, double y) { return {((x + 1.0) * slideWidth) * 0.5, ((1.0 - y) * slideHeight) * 0.5}; }

// An end at a view depth of at least 1, divided, on the slide; none when it must drop its segment.
s3d::Optional<s3d::Point2D> toSlide(const ClipPoint& c) {
    const double r = 1.0 / c.w;
    const double x = c.x * r, y = c.y * r, z = c.z * r;
    if (z < 0.0 || std::isnan(z)) return {};
    return onSlide(x, y);
}

// Where the segment from `front` (depth at least 1) to `behind` (less) crosses the near plane, on the slide.
s3d::Point2D nearCrossing(const ClipPoint& front, const ClipPoint& behind) {
    const double t = (front.w - nearDepth) / (front.w - behind.w);
    return onSlide(front.x + (behind.x - front.x) * t, front.y + (behind.y - front.y) * t);
}

// The part of the segment in front of the near plane, as the preview draws it; none when nothing is in front.
bool clippedToSlide(const ClipPoint& a, const ClipPoint& b, s3d::Point2D& p, s3d::Point2D& q) {
    const bool aFront = a.w >= nearDepth, bFront = b.w >= nearDepth;
    if (aFront && bFront) {
        const auto pa = toSlide(a), qb = toSlide(b);
        if (!pa || !qb) return false;
        p = *pa, q = *qb;
        return true;
    }
    // Wholly behind, or a depth that is no number.
    if (aFront == bFront || std::isnan(a.w) || std::isnan(b.w)) return false;
    const ClipPoint& front = aFront ? a : b;
    const auto f = toSlide(front);
    if (!f) return false;
    const s3d::Point2D crossing = nearCrossing(front, aFront ? b : a);
    p = aFront ? *f : crossing;
    q = aFront ? crossing : *f;
    return true;
}

// Truncation toward zero, or none when the value has no int32 to truncate to.
s3d::Optional<std::int32_t> truncateToInt32(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return {};
    return static_cast<std::int32_t>(value);
}

// The slide widened by one slide on every side: what a shape that int32 cannot hold is cut to.
constexpr double cutLeft = -slideWidth, cutRight = 2.0 * slideWidth;
constexpr double cutTop = -slideHeight, cutBottom = 2.0 * slideHeight;

// Cuts the segment from p to q to that rectangle, keeping its direction; false when it misses it.
bool cutToWidenedSlide(s3d::Point2D& p, s3d::Point2D& q) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) return false;
    const double dx = q.x - p.x, dy = q.y - p.y;
    double t0 = 0.0, t1 = 1.0;
    // Each side as (-d, distance inside it): the part of the segment on the inner side of every one.
    const double sides[4][2] = {{-dx, p.x - cutLeft}, {dx, cutRight - p.x}, {-dy, p.y - cutTop}, {dy, cutBottom - p.y}};
    for (const auto& [toward, room] : sides) {
        if (toward == 0.0) {
            if (room < 0.0) return false;
            continue;
        }
        const double t = room / toward;
        if (toward < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const s3d::Point2D from = p;
    p = {from.x + dx * t0, from.y + dy * t0};
    q = {from.x + dx * t1, from.y + dy * t1};
    return true;
}

struct SlideBox {
    std::int32_t x, y, cx, cy;
};

s3d::Optional<SlideBox> boxOf(const s3d::Point2D& p, const s3d::Point2D& q) {
    const double left = std::min(p.x, q.x), right = std::max(p.x, q.x);
    const double top = std::min(p.y, q.y), bottom = std::max(p.y, q.y);
    const auto x = truncateToInt32(left), y = truncateToInt32(top);
    const auto cx = truncateToInt32(right - left), cy = truncateToInt32(bottom - top);
    if (!x || !y || !cx || !cy) return {};
    return SlideBox{*x, *y, *cx, *cy};
}

}  // namespace

s3d::Array<LineShape> projectLineGroups(const s3d::Array<LineGroup>& lineGroups, const s3d::Point3D& viewAngles,
                                        double distance, std::int32_t fovDegrees,
                                        const s3d::Optional<s3d::Color32>& forcedColor) {
    const Projection projection(viewAngles, distance, fovDegrees);
    s3d::Array<LineShape> shapes;
    for (const LineGroup& group : lineGroups) {
        const s3d::Color32 color = forcedColor.value_or(group.color);
        for (const s3d::Segment3D& segment : group.lines) {
            s3d::Point2D p, q;
            if (!clippedToSlide(projection.toClip(segment.begin), projection.toClip(segment.end), p, q)) continue;
            // A shape that fits int32 is written as projected; one that does not is what the preview shows of it
            // around the slide, since the preview draws it whole.
            s3d::Optional<SlideBox> box = boxOf(p, q);
            if (!box) {
                if (!cutToWidenedSlide(p, q)) continue;
                box = boxOf(p, q);
                if (!box) continue;
            }
            shapes.push_back({color, box->x, box->y, box->cx, box->cy, p.x > q.x, p.y > q.y});
        }
    }
    return shapes;
}
