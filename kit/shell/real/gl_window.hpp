#pragma once

#include "kit/core/color.hpp"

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

struct DrawableSize {
    int width = 0, height = 0;
};

// Sizes and shows the window, its swaps synchronised to the display or not.
void showGLWindow(const GLWindow& window, int width, int height, bool vsync);
// Clears the whole drawable to `background` and makes it the viewport.
DrawableSize clearDrawable(const GLWindow& window, Color32 background);
void swapGLWindow(const GLWindow& window);
void pumpWindowEvents();

}  // namespace s3d::real
