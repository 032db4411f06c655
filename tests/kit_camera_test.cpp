#include <gtest/gtest.h>

#include <cmath>

#include "kit/shell/camera_matrix.hpp"

namespace {

using s3d::Camera3D;
using s3d::Point3D;

struct Ndc {
    double x, y, w;
};

Ndc project(const float m[16], Point3D p) {
    const double x = m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12];
    const double y = m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13];
    const double w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {x / w, y / w, w};
}

Camera3D camera(Point3D eye, Point3D target, double fov) {
    Camera3D c;
    c.position = eye;
    c.target = target;
    c.fovDegrees = fov;
    return c;
}

TEST(CameraMatrix, IsLeftHandedWithTheVerticalFieldOfView) {
    const double aspect = 960.0 / 540.0;
    const double half = std::tan(30.0 * 3.14159265358979323846 / 180.0);  // fov 60
    struct Case {
        Point3D eye, point;
        double x, y;
    };
    const Case cases[] = {
        {{0, 0, -10}, {0, 0, 0}, 0.0, 0.0},                   // the target lies in the centre
        {{0, 0, -10}, {0, 10 * half, 0}, 0.0, 1.0},           // top edge at half the field of view
        {{0, 0, -10}, {10 * half * aspect, 0, 0}, 1.0, 0.0},  // +x is on the right, scaled by the aspect
        {{0, 0, 10}, {10 * half * aspect, 0, 0}, -1.0, 0.0},  // seen from behind, +x is on the left
        {{0, 0, -10}, {0, 0, 10}, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        float m[16];
        ASSERT_TRUE(s3d::cameraMatrix(camera(c.eye, {0, 0, 0}, 60.0), aspect, m));
        const Ndc p = project(m, c.point);
        EXPECT_NEAR(p.x, c.x, 1e-5) << c.point.x << "," << c.point.y << "," << c.point.z;
        EXPECT_NEAR(p.y, c.y, 1e-5) << c.point.x << "," << c.point.y << "," << c.point.z;
        EXPECT_GT(p.w, 0.0);
    }
}

TEST(CameraMatrix, LooksStraightDownWithoutLosingItsAxes) {
    // The top view: the eye above the target by cos(pi/2), which is not exactly 0 in double, and exactly above.
    for (double z : {-1000.0 * std::cos(3.14159265358979323846 / 2.0), 0.0}) {
        float m[16];
        ASSERT_TRUE(s3d::cameraMatrix(camera({0, 1000, z}, {0, 0, 0}, 30.0), 16.0 / 9.0, m));
        for (float v : m) ASSERT_TRUE(std::isfinite(v));
        EXPECT_GT(project(m, {10, 0, 0}).x, 0.0);
    }
}

TEST(CameraMatrix, RefusesCamerasWithoutAProjection) {
    float m[16];
    EXPECT_FALSE(s3d::cameraMatrix(camera({0, 0, -1}, {0, 0, 0}, 0.0), 1.0, m));
    EXPECT_FALSE(s3d::cameraMatrix(camera({0, 0, -1}, {0, 0, 0}, 180.0), 1.0, m));
    EXPECT_FALSE(s3d::cameraMatrix(camera({0, 0, -1}, {0, 0, 0}, NAN), 1.0, m));
    EXPECT_FALSE(s3d::cameraMatrix(camera({0, 0, -1}, {0, 0, 0}, 45.0), 0.0, m));
    Camera3D nearZero = camera({0, 0, -1}, {0, 0, 0}, 45.0);
    nearZero.nearClip = 0.0;
    EXPECT_FALSE(s3d::cameraMatrix(nearZero, 1.0, m));
}

}  // namespace
