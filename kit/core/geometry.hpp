/*
 * Plain value types for points, segments and pixel areas, each compared member by member through a
 * defaulted operator==, with the Euclidean distance between two 3D points.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace s3d {

struct Point2D {
    double x = 0.0, y = 0.0;
    // Defaulted equality compares doubles exactly, so 0.0 equals -0.0 and a NaN member makes two
    // points unequal.
    friend bool operator==(const Point2D&, const Point2D&) = default;
};

struct Point3D {
    double x = 0.0, y = 0.0, z = 0.0;
    friend bool operator==(const Point3D&, const Point3D&) = default;
};

struct Segment3D {
    Point3D begin, end;
    friend bool operator==(const Segment3D&, const Segment3D&) = default;
};

struct PixelPos {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const PixelPos&, const PixelPos&) = default;
};

struct PixelRect {
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

inline double point3DDistance(const Point3D& a, const Point3D& b) {
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace s3d
