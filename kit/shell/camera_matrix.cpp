/*
 * Builds one column-major clip matrix for a Camera3D. A look-at view matrix from position, target
 * and up is multiplied on the left by a perspective projection. Everything is computed in double
 * and narrowed to float only when written out.
 */
#include "kit/shell/camera_matrix.hpp"

#include <cmath>
#include <numbers>

namespace s3d {

namespace {

struct Vec3 {
    double x, y, z;
};
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 normalized(Vec3 v, Vec3 fallback) {
    const double len = std::sqrt(dot(v, v));
    // The negated test also catches a NaN length; zero, subnormal and infinite lengths take the
    // fallback as well.
    if (!(len > 1e-300) || !std::isfinite(len)) return fallback;
    return {v.x / len, v.y / len, v.z / len};
}

}  // namespace

bool cameraMatrix(const Camera3D& c, double aspect, float out[16]) {
    const double fov = c.fovDegrees * std::numbers::pi / 180.0;
    if (!(fov > 0.0 && fov < std::numbers::pi) || !(c.nearClip > 0.0) || !(c.farClip > c.nearClip) ||
        !(aspect > 0.0)) {
        return false;
    }
    const Vec3 eye{c.position.x, c.position.y, c.position.z};
    const Vec3 target{c.target.x, c.target.y, c.target.z};
    const Vec3 up{c.up.x, c.up.y, c.up.z};
    // Eye on the target, or looking along `up`: fixed axes rather than NaN everywhere.
    const Vec3 zAxis = normalized(sub(target, eye), {0.0, 0.0, 1.0});
    const Vec3 xAxis = normalized(cross(up, zAxis), {1.0, 0.0, 0.0});
    // Both inputs are unit length and perpendicular, so their cross product is already unit
    // length.
    const Vec3 yAxis = cross(zAxis, xAxis);
    const double view[4][4] = {
        {xAxis.x, xAxis.y, xAxis.z, -dot(xAxis, eye)},
        {yAxis.x, yAxis.y, yAxis.z, -dot(yAxis, eye)},
        {zAxis.x, zAxis.y, zAxis.z, -dot(zAxis, eye)},
        {0.0, 0.0, 0.0, 1.0},
    };
    // f is the cotangent of half the vertical field of view; for example, 90 degrees gives f = 1.
    const double f = 1.0 / std::tan(fov / 2.0);
    const double n = c.nearClip, fa = c.farClip;
    // The last row makes w the view-space z. After dividing by it, a point on the near plane gets
    // depth -1 and one on the far plane +1.
    const double proj[4][4] = {
        {f / aspect, 0.0, 0.0, 0.0},
        {0.0, f, 0.0, 0.0},
        {0.0, 0.0, (fa + n) / (fa - n), -2.0 * fa * n / (fa - n)},
        {0.0, 0.0, 1.0, 0.0},
    };
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += proj[row][k] * view[k][col];
            // Element (row, col) is stored at col*4+row, which turns the row-major product into
            // OpenGL's column-major layout.
            out[col * 4 + row] = static_cast<float>(sum);
        }
    }
    return true;
}

}  // namespace s3d
