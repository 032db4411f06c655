/*
 * Shows an OpenGL window of the given size drawing one fixed set of line vertices; frame clears to
 * light grey and draws through the camera, and teardown frees the renderer before closing the
 * window.
 */
#include "kit/real/bare_lines.hpp"

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "kit/real/line_renderer.hpp"

namespace s3d::real {

BareLines::BareLines(const Array<detail::LineVertex>& vertices, const Camera3D& camera, int width, int height)
    : window_(openGLWindow()), camera_(camera) {
    if (!ok()) return;
    SDL_SetWindowSize(window_.window, width, height);
    SDL_ShowWindow(window_.window);
    // Interval 0, so frame does not wait for vertical sync.
    SDL_GL_SetSwapInterval(0);
    lines_ = std::make_unique<LineRenderer>();
    lines_->upload(vertices.data(), vertices.size());
}

BareLines::~BareLines() {
    lines_.reset();
    if (ok()) closeGLWindow(window_);
}

void BareLines::frame() {
    SDL_PumpEvents();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_.window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(238 / 255.0f, 238 / 255.0f, 238 / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    lines_->draw(camera_, width, height);
    SDL_GL_SwapWindow(window_.window);
}

}  // namespace s3d::real
