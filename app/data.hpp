#pragma once

#include <numbers>

#include "app/line_group.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/types.hpp"
#include "kit/shell/gui.hpp"

// The state of the whole run, shared by the director and the scene.
struct Data {
    // 0.5236 is the decimal constant, and the yaw is derived from it in double, not from pi/6.
    static constexpr double initialPitch = 0.5236;
    static constexpr double initialYaw = 0.5236 - std::numbers::pi / 2.0;

    s3d::Array<s3d::GUI> guis;  // display, line, dot panel
    s3d::Array<LineGroup> lineGroups;
    s3d::Optional<s3d::PixelPos> dragStart;
    s3d::Point3D baseViewAngles{initialPitch, initialYaw, 0.0};  // x pitch, y yaw
    s3d::Point3D viewAngles{initialPitch, initialYaw, 0.0};
    double distance = 1000.0;
    s3d::Point3D lookAt{0.0, 0.0, 0.0};
};
