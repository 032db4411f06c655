#pragma once

#include "kit/core/color.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/types.hpp"

// The segments of one material, in the preview's space, and the colour they are drawn in.
struct LineGroup {
    s3d::Array<s3d::Segment3D> lines;
    s3d::Color32 color;
};
