/*
 * Starts SDL video and opens a hidden window with an OpenGL 3.3 core context, trying first without
 * and then with four-sample multisampling, and keeping the multisampled one only when it is made
 * and the first renderer is not software. The caller gets the window, its context made current and
 * whether vsync was accepted; closeGLWindow deletes both and shuts SDL down, so the two calls go
 * in pairs.
 */
#include "kit/real/gl_window.hpp"

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <string>

namespace s3d::real {

namespace {

SDL_Window* createWindow(bool multisample) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, multisample ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, multisample ? 4 : 0);
    return SDL_CreateWindow("tessaline", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 480,
                            SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
}

bool softwareRenderer() {
    // Runs right after a context is created, which SDL makes current, so this reads that context's
    // renderer; no name at all counts as software.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) return true;
    const std::string name(renderer);
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
           name.find("swrast") != std::string::npos;
}

}  // namespace

GLWindow openGLWindow() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "tessaline: cannot open the display: %s\n", SDL_GetError());
        return {};
    }
    // Multisampling where OpenGL runs on a GPU. A software renderer pays for every sample of every pixel of every
    // frame (an idle window then costs four times as much), so there each line is smoothed on its own instead.
    GLWindow result;
    bool multisample = false;
    for (bool wantSamples : {false, true}) {
        SDL_Window* w = createWindow(wantSamples);
        SDL_GLContext c = w != nullptr ? SDL_GL_CreateContext(w) : nullptr;
        if (c == nullptr) {
            if (w != nullptr) SDL_DestroyWindow(w);
            break;
        }
        // A second window and context replace the first only once both exist, so a failed
        // multisampled attempt leaves the first in place.
        if (result.window != nullptr) {
            SDL_GL_DeleteContext(result.context);
            SDL_DestroyWindow(result.window);
        }
        result.window = w;
        result.context = c;
        multisample = wantSamples;
        if (softwareRenderer()) break;
    }
    if (result.window == nullptr) {
        std::fprintf(stderr, "tessaline: no OpenGL 3.3 core context: %s\n", SDL_GetError());
        SDL_Quit();
        return {};
    }
    SDL_GL_MakeCurrent(result.window, result.context);
    // vsync records whether the driver accepted a swap interval of 1.
    result.vsync = SDL_GL_SetSwapInterval(1) == 0;
    if (multisample) {
        glEnable(GL_MULTISAMPLE);
    } else {
        glEnable(GL_LINE_SMOOTH);
        glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    }
    return result;
}

void closeGLWindow(const GLWindow& w) {
    if (w.context != nullptr) SDL_GL_DeleteContext(w.context);
    if (w.window != nullptr) SDL_DestroyWindow(w.window);
    SDL_Quit();
}

}  // namespace s3d::real
