#pragma once

struct SDL_Window;

namespace s3d::real {

struct GLWindow {
    SDL_Window* window = nullptr;  // hidden until the first frame
    void* context = nullptr;  // an SDL_GLContext
    bool vsync = false;
};

// Initialises SDL's video and opens a hidden window with a current OpenGL 3.3 core context, anti-aliased lines and
// vertical sync where offered. Null window, with the reason on standard error, when that fails.
GLWindow openGLWindow();
void closeGLWindow(const GLWindow& window);

}  // namespace s3d::real
