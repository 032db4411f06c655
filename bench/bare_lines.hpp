#pragma once

#include <memory>

#include "kit/shell/backend.hpp"
#include "kit/shell/real/gl_window.hpp"

namespace s3d::real {

class LineRenderer;

// The floor the kit's line drawing is measured against: a window of its own, the lines uploaded once, then per frame
// only a clear, one draw and the swap.
class BareLines {
public:
    BareLines(const Array<detail::LineVertex>& vertices, const Camera3D& camera, int width, int height);
    ~BareLines();
    BareLines(const BareLines&) = delete;
    BareLines& operator=(const BareLines&) = delete;

    bool ok() const { return window_.window != nullptr; }
    void frame();

private:
    GLWindow window_;
    std::unique_ptr<LineRenderer> lines_;
    Camera3D camera_;
};

}  // namespace s3d::real
