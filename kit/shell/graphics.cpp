#include "kit/shell/graphics.hpp"

#include "kit/shell/backend.hpp"

namespace s3d {

namespace {
// The overlay shows only what fits on the screen; older lines are dropped so a long run cannot grow it unbounded.
constexpr std::size_t maxPrintedLines = 64;
}  // namespace

void setCamera3D(const Camera3D& camera) { detail::kit().camera = camera; }

void drawSegment3D(const Segment3D& segment, Color32 color) {
    auto& v = detail::kit().lineVertices;
    v.push_back({float(segment.begin.x), float(segment.begin.y), float(segment.begin.z), color});
    v.push_back({float(segment.end.x), float(segment.end.y), float(segment.end.z), color});
}

void fillRect(const PixelRect& rect, Color32 color) { detail::kit().rects.push_back({rect, color}); }

void printLine(const String& text) {
    auto& lines = detail::kit().printed;
    if (lines.size() == maxPrintedLines) lines.erase(lines.begin());
    lines.push_back(text);
}

}  // namespace s3d
