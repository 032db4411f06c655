#pragma once

#include <cstdint>

#include "app/line_group.hpp"
#include "package/slide_xml.hpp"

// The preview's segments seen from pitch viewAngles.x and yaw viewAngles.y at `distance` from the origin, with a
// vertical field of view of fovDegrees, projected onto the 16:9 slide: one connector per kept segment, in group
// order. Like the preview, a segment is cut at the near plane (view depth 1): the part in front of it is kept, a
// segment wholly behind it is dropped. A segment whose slide box would not fit in int32 is cut to the slide widened
// by one slide on every side, or dropped when it misses that.
s3d::Array<LineShape> projectLineGroups(const s3d::Array<LineGroup>& lineGroups, const s3d::Point3D& viewAngles,
                                        double distance, std::int32_t fovDegrees,
                                        const s3d::Optional<s3d::Color32>& forcedColor);
