#pragma once

#include "kit/shell/graphics.hpp"

namespace s3d {

// Left-handed look-at and perspective (x right, y up, z into the screen, vertical field of view in degrees), mapped
// to OpenGL's clip space, column-major. Computed in double: a camera straight above its target still finds its
// right-hand axis. False when the camera cannot form a projection.
bool cameraMatrix(const Camera3D& camera, double aspect, float out[16]);

}  // namespace s3d
