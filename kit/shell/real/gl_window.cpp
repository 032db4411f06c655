#include "kit/shell/real/gl_window.hpp"

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstdlib>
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
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (renderer == nullptr) return true;
    const std::string name(renderer);
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
           name.find("swrast") != std::string::npos;
}

bool isSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Only a display a user can see will do: with none, SDL would settle for its offscreen driver and the program would
// run unseen for ever. The drivers are offered only for the displays the environment names, so that no client
// library complains about one that is not there.
bool startVideo() {
    if (!isSet("SDL_VIDEODRIVER")) {
        std::string drivers;
        if (isSet("DISPLAY")) drivers = "x11";
        if (isSet("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
        if (drivers.empty()) {
            std::fputs("tessaline: cannot open the display: neither DISPLAY nor WAYLAND_DISPLAY is set\n", stderr);
            return false;
        }
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::string named;
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (isSet(variable)) named += std::string(named.empty() ? " " : ", ") + variable + "=" + std::getenv(variable);
        }
        std::fprintf(stderr, "tessaline: cannot open the display%s: %s\n", named.c_str(), SDL_GetError());
        return false;
    }
    const std::string driver = SDL_GetCurrentVideoDriver() != nullptr ? SDL_GetCurrentVideoDriver() : "";
    if (driver != "x11" && driver != "wayland") {
        std::fprintf(stderr, "tessaline: cannot open the display: the \"%s\" video driver shows no window\n",
                     driver.c_str());
        SDL_Quit();
        return false;
    }
    return true;
}

}  // namespace

GLWindow openGLWindow() {
    if (!startVideo()) return {};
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

void showGLWindow(const GLWindow& w, int width, int height, bool vsync) {
    SDL_SetWindowSize(w.window, width, height);
    SDL_ShowWindow(w.window);
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
}

DrawableSize clearDrawable(const GLWindow& w, Color32 background) {
    DrawableSize size;
    SDL_GL_GetDrawableSize(w.window, &size.width, &size.height);
    glViewport(0, 0, size.width, size.height);
    glDisable(GL_DEPTH_TEST);
    glClearColor(background.r / 255.0f, background.g / 255.0f, background.b / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return size;
}

void swapGLWindow(const GLWindow& w) { SDL_GL_SwapWindow(w.window); }

void pumpWindowEvents() { SDL_PumpEvents(); }

}  // namespace s3d::real
