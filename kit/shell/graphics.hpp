#pragma once

#include "kit/core/color.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"

namespace s3d {

// Left-handed, y up; perspective with the vertical field of view and the client area's aspect.
struct Camera3D {
    Point3D position{0.0, 4.0, -16.0};
    Point3D target{0.0, 1.0, 0.0};
    Point3D up{0.0, 1.0, 0.0};
    double fovDegrees = 45.0;
    double nearClip = 0.1;
    double farClip = 1000000.0;
};

// Everything below is queued for the frame being built and shown by the next System::Update.
void setCamera3D(const Camera3D& camera);
void drawSegment3D(const Segment3D& segment, Color32 color);
// Over the 3D drawing, under the panels; blended by its alpha.
void fillRect(const PixelRect& rect, Color32 color);
// Appends a line to the on-screen text overlay, which persists across frames.
void printLine(const String& text);

}  // namespace s3d
