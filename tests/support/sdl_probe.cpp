// A bare SDL2 window that reports on stdout, one line each, what it receives. The X11 driver's test talks to it.
// Usage: tessaline_sdl_probe TITLE
#include <SDL2/SDL.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return 1;
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_Window* window = SDL_CreateWindow(argv[1], 40, 30, 320, 200, 0);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return 1;
    }
    const auto paint = [&] {
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 30, 120, 200));
        const SDL_Rect corner{0, 0, 10, 10};
        SDL_FillRect(surface, &corner, SDL_MapRGB(surface->format, 250, 10, 0));
        SDL_UpdateWindowSurface(window);
    };
    paint();
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        SDL_Event e;
        if (!SDL_WaitEvent(&e)) break;
        switch (e.type) {
        case SDL_QUIT:
            std::printf("quit\n");
            std::fflush(stdout);
            SDL_DestroyWindow(window);
            SDL_Quit();
            return 0;
        case SDL_KEYDOWN:
            std::printf("key %s\n", SDL_GetKeyName(e.key.keysym.sym));
            if (e.key.keysym.sym == SDLK_ESCAPE) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
            break;
        case SDL_TEXTINPUT: std::printf("text %s\n", e.text.text); break;
        case SDL_MOUSEBUTTONDOWN: std::printf("button %d %d %d\n", e.button.button, e.button.x, e.button.y); break;
        case SDL_MOUSEWHEEL: std::printf("wheel %d\n", e.wheel.y); break;
        case SDL_DROPFILE:
            std::printf("drop %s\n", e.drop.file);
            SDL_free(e.drop.file);
            break;
        case SDL_DROPCOMPLETE: std::printf("dropcomplete\n"); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) paint();
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) std::printf("focus\n");
            break;
        default: break;
        }
        std::fflush(stdout);
    }
    return 1;
}
