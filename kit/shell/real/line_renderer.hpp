#pragma once

#include <cstddef>

#include "kit/shell/backend.hpp"

namespace s3d::real {

// GL_LINES from one vertex buffer through a tiny shader, in the current OpenGL context.
class LineRenderer {
public:
    LineRenderer();
    ~LineRenderer();
    LineRenderer(const LineRenderer&) = delete;
    LineRenderer& operator=(const LineRenderer&) = delete;

    void upload(const detail::LineVertex* vertices, std::size_t count);
    // One draw call for everything uploaded last, blended by each vertex's alpha.
    void draw(const Camera3D& camera, int width, int height);

private:
    unsigned program_ = 0, vao_ = 0, vbo_ = 0;
    int matrixLocation_ = -1;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace s3d::real
