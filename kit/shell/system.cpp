/*
 * Keeps one process-wide backend and kit state behind a function-local static and builds the
 * window and frame functions on them. Any call that reaches backend() before installBackend aborts
 * the program. Update clears button pushes, lets the backend work on the shared state, empties the
 * per-frame drawing lists, then advances the frame and frames-per-second counters.
 */
#include "kit/shell/system.hpp"

#include <cstdio>
#include <cstdlib>

#include "kit/shell/backend.hpp"

namespace s3d {

namespace detail {

namespace {

struct Installed {
    std::unique_ptr<Backend> backend;
    KitState state;
};

Installed& installed() {
    static Installed instance;
    return instance;
}

}  // namespace

void installBackend(std::unique_ptr<Backend> backend) {
    Installed& i = installed();
    // The old backend is released first and the state reset after it, so the new backend starts
    // from default state.
    i.backend.reset();
    i.state = KitState{};
    i.backend = std::move(backend);
}

Backend& backend() {
    Backend* b = installed().backend.get();
    if (b == nullptr) {
        std::fputs("tessaline: the kit was used before a backend was installed\n", stderr);
        std::abort();
    }
    return *b;
}

KitState& kit() { return installed().state; }

PanelLayout layoutPanel(const GUIPanel& panel) {
    Backend& b = backend();
    b.prepareText(panel);
    return layoutPanel(panel, b.panelMetrics(), [&b](StringView text) { return b.textWidth(text); });
}

}  // namespace detail

bool System::Update() {
    detail::KitState& s = detail::kit();
    if (s.closed) return false;
    for (GUIPanel* panel : s.panels) {
        for (GUIEntry& entry : panel->entries) {
            // Cleared before the backend's update, so a push is seen for one frame only.
            if (auto* button = std::get_if<GUIButton>(&entry.widget)) button->pushed = false;
        }
    }
    const bool open = detail::backend().update(s);
    s.lineVertices.clear();
    s.rects.clear();
    if (!open) {
        s.closed = true;
        return false;
    }
    ++s.frames;
    const std::uint32_t now = detail::backend().clockMs();
    // Each window counts the frames after the one that opened it, up to and including the one that closes it.
    if (!s.fpsStarted) {
        s.fpsStarted = true;
        s.fpsWindowStart = now;
        s.fpsCount = 0;
        return true;
    }
    ++s.fpsCount;
    // The signed cast reads a wrapped difference: a start of 4294967000 and a now of 704 give
    // 1000, which closes the window.
    if (static_cast<std::int32_t>(now - s.fpsWindowStart) >= 1000) {
        s.fps = s.fpsCount;
        s.fpsCount = 0;
        s.fpsWindowStart = now;
    }
    return true;
}

std::uint64_t frameCount() { return detail::kit().frames; }
std::int32_t framesPerSecond() { return detail::kit().fps; }
std::uint32_t timeGetTime() { return detail::backend().clockMs(); }

void resizeWindow(std::int32_t width, std::int32_t height, bool centre) {
    // Sizes below 1 are ignored, and neither the backend nor the stored size changes.
    if (width < 1 || height < 1) return;
    detail::backend().resizeWindow(width, height, centre);
    detail::kit().clientWidth = width;
    detail::kit().clientHeight = height;
}

void setWindowTitle(const String& title) {
    detail::kit().title = title;
    detail::backend().setWindowTitle(title);
}

const String& windowTitle() { return detail::kit().title; }
void setBackgroundColor(Color32 color) { detail::kit().background = color; }
std::int32_t windowClientWidth() { return detail::kit().clientWidth; }
std::int32_t windowClientHeight() { return detail::kit().clientHeight; }
PixelRect windowClientRect() { return {0, 0, windowClientWidth(), windowClientHeight()}; }

}  // namespace s3d
