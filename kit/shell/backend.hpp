#pragma once

// The seam between the neutral kit and the backend that owns the window (real) or simulates it (headless).
// Internal to kit/: the application never includes it.

#include <cstdint>
#include <deque>
#include <memory>

#include "kit/shell/dialog.hpp"
#include "kit/shell/graphics.hpp"
#include "kit/shell/gui.hpp"
#include "kit/shell/input.hpp"
#include "kit/shell/gui_layout.hpp"

namespace s3d::detail {

// Two per segment, in the order drawSegment3D was called; uploaded as they are.
struct LineVertex {
    float x, y, z;
    Color32 color;
};
static_assert(sizeof(LineVertex) == 16);

struct FilledRect {
    PixelRect rect;
    Color32 color;
    friend bool operator==(const FilledRect&, const FilledRect&) = default;
};

inline constexpr int keyCount = 4;

struct InputSnapshot {
    bool down[keyCount] = {};
    bool held[keyCount] = {};
    PixelPos cursor;
    std::int32_t wheel = 0;
};

// What the program has queued and what the last update saw. One instance per installed backend.
struct KitState {
    std::uint64_t frames = 0;
    std::int32_t fps = 0;
    std::int32_t fpsCount = 0;
    std::uint32_t fpsWindowStart = 0;
    bool fpsStarted = false;
    bool closed = false;

    String title = u"tessaline";
    Color32 background{0, 0, 0, 255};
    std::int32_t clientWidth = 640;
    std::int32_t clientHeight = 480;

    // The frame being built; cleared once the update has presented it.
    Camera3D camera;
    Array<LineVertex> lineVertices;
    Array<FilledRect> rects;
    Array<String> printed;  // persists across frames

    Array<GUIPanel*> panels;  // in creation order; drawn in this order, the last one on top

    InputSnapshot input;
    std::deque<String> dropped;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Shows the window on the first call; presents the frame queued in `state` (background, 3D segments through the
    // camera, filled rectangles, printed lines, then the panels above), pumps events, sets each button's `pushed`
    // from the user's clicks, fills state.input and appends dropped paths. False once the window was closed or Esc
    // pressed.
    virtual bool update(KitState& state) = 0;
    virtual void resizeWindow(std::int32_t width, std::int32_t height, bool centre) = 0;
    virtual void setWindowTitle(const String& title) = 0;
    virtual PanelMetrics panelMetrics() = 0;
    // Called before a panel is measured, so a backend can get every glyph of it ready at once.
    virtual void prepareText(const GUIPanel&) {}
    // Whole pixels, rounded up, in the font the panels are drawn with.
    virtual std::int32_t textWidth(StringView text) = 0;
    virtual std::uint32_t clockMs() = 0;
    virtual Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title,
                                            const String& initialFolder) = 0;
    virtual void showMessageBox(const String& caption, const String& text) = 0;
};

// Replaces the backend and starts from a fresh KitState. Null uninstalls.
void installBackend(std::unique_ptr<Backend> backend);
Backend& backend();
KitState& kit();

PanelLayout layoutPanel(const GUIPanel& panel);

}  // namespace s3d::detail
