#pragma once

#include <memory>

#include "kit/shell/backend.hpp"

namespace s3d::real {

// Sets up SDL, an OpenGL 3.3 core context on a hidden window, Dear ImGui and the panel font. Null, with the reason
// on standard error, when the display or OpenGL is not available.
std::unique_ptr<detail::Backend> createBackend();

}  // namespace s3d::real
