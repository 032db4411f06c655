/*
 * Simulates the window: Session installs a HeadlessBackend, and the free functions reach it
 * through a file-level pointer. The caller queues key presses, cursor and wheel moves, dropped
 * paths, clock steps, dialog answers and widget actions. Each update copies the frame the program
 * queued into lastFrame, then delivers the queued input to KitState. Widget actions are deferred
 * to the next update and find their widget again by panel index and name. Message boxes and save
 * dialogs are recorded instead of shown, and save dialogs take their answers from a queue.
 */
#include "kit/shell/headless/headless.hpp"

#include <deque>

#include "kit/shell/backend.hpp"

namespace s3d::headless {

namespace {

using detail::KitState;

class HeadlessBackend final : public detail::Backend {
public:
    bool shown = false;
    bool centred = false;
    bool closeRequested = false;
    std::uint64_t updates = 0;
    std::uint32_t clock = 0;
    std::uint32_t clockStep = 0;
    std::function<void()> hook;
    PresentedFrame frame;

    bool held[detail::keyCount] = {};
    bool wentDown[detail::keyCount] = {};
    PixelPos cursor;
    std::int32_t wheel = 0;
    Array<String> pendingDrops;
    Array<std::function<void()>> pendingActions;

    std::deque<Optional<String>> dialogAnswers;
    Array<SaveDialogRequest> dialogs;
    Array<MessageBoxShown> boxes;

    // The hook runs before the frame is copied, so anything it queues appears in this update's
    // frame.
    bool update(KitState& s) override {
        ++updates;
        clock += clockStep;
        if (hook) hook();
        shown = true;

        frame.update = updates;
        frame.background = s.background;
        frame.camera = s.camera;
        frame.segments.clear();
        // Vertices are read in pairs, each segment taking its first vertex's colour; a trailing
        // odd vertex is left out.
        for (std::size_t i = 0; i + 1 < s.lineVertices.size(); i += 2) {
            const auto& a = s.lineVertices[i];
            const auto& b = s.lineVertices[i + 1];
            frame.segments.push_back({{{a.x, a.y, a.z}, {b.x, b.y, b.z}}, a.color});
        }
        frame.rects = s.rects;
        frame.printed = s.printed;

        // A close request still captures the frame, but returns before pending actions and input
        // are delivered, so those stay queued.
        if (closeRequested) return false;

        for (auto& action : pendingActions) action();
        pendingActions.clear();
        for (int k = 0; k < detail::keyCount; ++k) {
            // down is reported for one update after a press or tap; wentDown is cleared so later
            // updates report only held.
            s.input.down[k] = wentDown[k];
            s.input.held[k] = held[k];
            wentDown[k] = false;
        }
        s.input.cursor = cursor;
        s.input.wheel = wheel;
        // Wheel steps gathered since the last update are delivered once and then reset.
        wheel = 0;
        for (auto& path : pendingDrops) s.dropped.push_back(std::move(path));
        pendingDrops.clear();
        return true;
    }

    void resizeWindow(std::int32_t, std::int32_t, bool centre) override { centred = centre; }
    void setWindowTitle(const String&) override {}

    // Fixed metrics: 8 pixels per ASCII character, 16 for any other, a 16-pixel font.
    detail::PanelMetrics panelMetrics() override { return {}; }
    std::int32_t textWidth(StringView text) override {
        std::int32_t w = 0;
        for (char16_t c : text) {
            // A low surrogate adds nothing, so a surrogate pair counts 16 once. "aé" measures 8 +
            // 16 = 24.
            if (c >= 0xDC00 && c < 0xE000) continue;  // second half of a pair
            w += c < 0x80 ? 8 : 16;
        }
        return w;
    }

    std::uint32_t clockMs() override { return clock; }

    Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title,
                                    const String& initialFolder) override {
        dialogs.push_back({filters, title, initialFolder});
        // With no answer queued, the dialog reads as cancelled; the request is recorded either
        // way.
        if (dialogAnswers.empty()) return {};
        Optional<String> answer = std::move(dialogAnswers.front());
        dialogAnswers.pop_front();
        return answer;
    }

    void showMessageBox(const String& caption, const String& text) override { boxes.push_back({caption, text}); }
};

HeadlessBackend* current = nullptr;

HeadlessBackend& b() {
    // Any use outside a live Session aborts.
    if (current == nullptr) std::abort();
    return *current;
}

template <class W>
W* enabledWidget(std::size_t panelIndex, const String& name) {
    auto& panels = detail::kit().panels;
    if (panelIndex >= panels.size()) return nullptr;
    for (GUIEntry& entry : panels[panelIndex]->entries) {
        if (entry.name != name) continue;
        // The first entry with that name and kind decides: if it is disabled the result is null,
        // even when a later enabled one shares the name.
        if (auto* w = std::get_if<W>(&entry.widget)) return w->enabled ? w : nullptr;
    }
    return nullptr;
}

// The action finds its widget again when it applies: the program may have rebuilt the panel meanwhile.
template <class W, class F>
bool schedule(std::size_t panelIndex, const String& name, F apply) {
    // Checked now so the caller learns at once whether the widget exists and is enabled; the
    // action checks again when it applies.
    if (enabledWidget<W>(panelIndex, name) == nullptr) return false;
    b().pendingActions.push_back([panelIndex, name, apply] {
        if (W* w = enabledWidget<W>(panelIndex, name)) apply(*w);
    });
    return true;
}

}  // namespace

// Installing replaces any backend and starts a fresh KitState. Because current is a single
// pointer, one Session at a time is expected.
Session::Session() {
    auto backend = std::make_unique<HeadlessBackend>();
    current = backend.get();
    detail::installBackend(std::move(backend));
}

Session::~Session() {
    detail::installBackend(nullptr);
    current = nullptr;
}

bool windowShown() { return b().shown; }
bool windowCentred() { return b().centred; }
std::uint64_t updateCount() { return b().updates; }
void closeWindow() { b().closeRequested = true; }

void setClock(std::uint32_t ms) { b().clock = ms; }
void advanceClock(std::uint32_t ms) { b().clock += ms; }
void setClockStepPerUpdate(std::uint32_t ms) { b().clockStep = ms; }
void setUpdateHook(std::function<void()> hook) { b().hook = std::move(hook); }

const PresentedFrame& lastFrame() { return b().frame; }

void pressKey(Key key) {
    const int k = static_cast<int>(key);
    // Pressing a key already held gives no new down edge; tapKey sets the edge without holding the
    // key.
    if (!b().held[k]) b().wentDown[k] = true;
    b().held[k] = true;
}
void releaseKey(Key key) { b().held[static_cast<int>(key)] = false; }
void tapKey(Key key) { b().wentDown[static_cast<int>(key)] = true; }
void setCursor(PixelPos pos) { b().cursor = pos; }
void rollWheel(std::int32_t steps) { b().wheel += steps; }
void dropPaths(const Array<String>& paths) {
    b().pendingDrops.insert(b().pendingDrops.end(), paths.begin(), paths.end());
}

std::size_t panelCount() { return detail::kit().panels.size(); }
const GUIPanel& panel(std::size_t index) { return *detail::kit().panels.at(index); }

bool pushButton(std::size_t panel, const String& name) {
    return schedule<GUIButton>(panel, name, [](GUIButton& w) { w.pushed = true; });
}
bool setSlider(std::size_t panel, const String& name, double value) {
    return schedule<GUISlider>(panel, name, [value](GUISlider& w) { setSliderValue(w, value); });
}
bool setCheckBox(std::size_t panel, const String& name, std::int32_t index, bool checked) {
    auto* w = enabledWidget<GUICheckBox>(panel, name);
    if (w == nullptr || index < 0 || std::size_t(index) >= w->checked.size()) return false;
    return schedule<GUICheckBox>(panel, name, [index, checked](GUICheckBox& c) {
        // Checked again because the panel may have been rebuilt with fewer boxes before the
        // update.
        if (std::size_t(index) < c.checked.size()) c.checked[std::size_t(index)] = checked;
    });
}
bool chooseRadio(std::size_t panel, const String& name, std::int32_t index) {
    auto* w = enabledWidget<GUIRadioButton>(panel, name);
    if (w == nullptr || index < 0 || std::size_t(index) >= w->labels.size()) return false;
    return schedule<GUIRadioButton>(panel, name, [index](GUIRadioButton& r) {
        // Checked again because the rebuilt panel may have fewer labels.
        if (std::size_t(index) < r.labels.size()) r.selected = index;
    });
}

void answerSaveDialog(Optional<String> path) { b().dialogAnswers.push_back(std::move(path)); }
const Array<SaveDialogRequest>& saveDialogs() { return b().dialogs; }
const Array<MessageBoxShown>& messageBoxes() { return b().boxes; }

}  // namespace s3d::headless
