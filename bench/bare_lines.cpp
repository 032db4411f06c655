/*
 * Opens a window and, only if that succeeds, shows it and uploads the vertices once. Each frame
 * pumps events, clears, draws with the stored camera at the drawable's size and swaps. Call frame
 * only when ok().
 */
#include "bench/bare_lines.hpp"

#include "kit/shell/real/line_renderer.hpp"

namespace s3d::real {

BareLines::BareLines(const Array<detail::LineVertex>& vertices, const Camera3D& camera, int width, int height)
    : window_(openGLWindow()), camera_(camera) {
    if (!ok()) return;
    showGLWindow(window_, width, height, false);
    lines_ = std::make_unique<LineRenderer>();
    lines_->upload(vertices.data(), vertices.size());
}

BareLines::~BareLines() {
    lines_.reset();
    if (ok()) closeGLWindow(window_);
}

void BareLines::frame() {
    pumpWindowEvents();
    const DrawableSize size = clearDrawable(window_, {238, 238, 238, 255});
    lines_->draw(camera_, size.width, size.height);
    swapGLWindow(window_);
}

}  // namespace s3d::real
