/*
 * Draws coloured 3D line segments with OpenGL: the constructor links a two-stage shader program
 * and sets up one vertex array over a buffer of LineVertex records, upload copies a frame's
 * vertices into that buffer, and draw renders what was uploaded last through the camera's
 * view-projection matrix. Every call needs the context that was current at construction.
 */
#include "kit/shell/real/line_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

#include "kit/shell/camera_matrix.hpp"

namespace s3d::real {

namespace {

const char* const vertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec4 color;
uniform mat4 viewProjection;
out vec4 vertexColor;
void main() {
    gl_Position = viewProjection * vec4(position, 1.0);
    vertexColor = color;
}
)";

const char* const fragmentShader = R"(#version 330 core
in vec4 vertexColor;
out vec4 fragmentColor;
void main() { fragmentColor = vertexColor; }
)";

// A compile error is only written to standard error; the shader object is returned either way.
GLuint compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "tessaline: line shader: %s\n", log);
    }
    return shader;
}

}  // namespace

LineRenderer::LineRenderer() {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertexShader);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragmentShader);
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    // Once linked, deleting only marks the shaders; they live on while attached to the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    matrixLocation_ = glGetUniformLocation(program_, "viewProjection");
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glEnableVertexAttribArray(0);
    // Attribute 0 is three floats at the start of each vertex; attribute 1 is four bytes at the
    // colour offset, normalised so 255 reads as 1.0.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(detail::LineVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(detail::LineVertex),
                          reinterpret_cast<const void*>(offsetof(detail::LineVertex, color)));
    glBindVertexArray(0);
}

LineRenderer::~LineRenderer() {
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteProgram(program_);
}

void LineRenderer::upload(const detail::LineVertex* vertices, std::size_t count) {
    // GL_LINES takes vertex pairs, so an odd count drops its last vertex: 7 becomes 6.
    count_ = count & ~std::size_t(1);
    if (count_ == 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Storage is kept between frames: fresh storage every frame costs a page fault per 4 KiB of vertices.
    if (count_ > capacity_) {
        // Half again as much room: 100 vertices reserve 150, so later frames of up to 150 reuse
        // the storage.
        capacity_ = count_ + count_ / 2;
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity_ * sizeof(detail::LineVertex)), nullptr, GL_DYNAMIC_DRAW);
    }
    glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count_ * sizeof(detail::LineVertex)), vertices);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void LineRenderer::draw(const Camera3D& camera, int width, int height) {
    if (count_ == 0 || width <= 0 || height <= 0) return;
    float matrix[16];
    // The aspect is width over height, 640/480 for example; if cameraMatrix fails nothing is
    // drawn.
    if (!cameraMatrix(camera, double(width) / double(height), matrix)) return;
    glUseProgram(program_);
    glUniformMatrix4fv(matrixLocation_, 1, GL_FALSE, matrix);
    glBindVertexArray(vao_);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(GL_LINES, 0, GLsizei(count_));
    glBindVertexArray(0);
    glUseProgram(0);
}

}  // namespace s3d::real
