#pragma once

// A window that exists only in memory, for tests: the clock, the user's input and the dialogs' answers are set by
// the test, and what each update presented can be read back.

#include <cstdint>
#include <functional>

#include "kit/shell/backend.hpp"
#include "kit/shell/dialog.hpp"
#include "kit/shell/graphics.hpp"
#include "kit/shell/gui.hpp"
#include "kit/shell/input.hpp"

namespace s3d::headless {

// Installs a fresh headless backend (and fresh kit state) for its lifetime.
class Session : Uncopyable {
public:
    Session();
    ~Session();
};

struct DrawnSegment {
    Segment3D segment;  // coordinates as uploaded, rounded to float
    Color32 color;
};

using DrawnRect = detail::FilledRect;

// What one System::Update presented: the previous turn's drawing.
struct PresentedFrame {
    std::uint64_t update = 0;  // 1 for the first System::Update
    Color32 background;
    Camera3D camera;
    Array<DrawnSegment> segments;
    Array<DrawnRect> rects;
    Array<String> printed;
};

struct SaveDialogRequest {
    Array<FileFilter> filters;
    String title;
    String initialFolder;
};

struct MessageBoxShown {
    String caption;
    String text;
};

// Window
bool windowShown();
bool windowCentred();
std::uint64_t updateCount();
// The next System::Update returns false, as after a click on the close box or Esc.
void closeWindow();

// Clock: starts at 0 and moves only when told, or by `step` at every System::Update (before it presents).
void setClock(std::uint32_t ms);
void advanceClock(std::uint32_t ms);
void setClockStepPerUpdate(std::uint32_t ms);

// Runs at the start of every System::Update, before the input snapshot is taken, so it can script the user.
void setUpdateHook(std::function<void()> hook);

const PresentedFrame& lastFrame();

// Input, taken by the next System::Update.
void pressKey(Key key);    // goes down and stays held
void releaseKey(Key key);  // released
void tapKey(Key key);      // down and up again within one frame: went down, never seen held
void setCursor(PixelPos pos);
void rollWheel(std::int32_t steps);  // +1 per notch towards the user
void dropPaths(const Array<String>& paths);

// Panels in creation order. The actions apply at the next System::Update, as a user's would; they return false when
// there is no such enabled widget.
std::size_t panelCount();
const GUIPanel& panel(std::size_t index);
bool pushButton(std::size_t panel, const String& name);
bool setSlider(std::size_t panel, const String& name, double value);
bool setCheckBox(std::size_t panel, const String& name, std::int32_t index, bool checked);
bool chooseRadio(std::size_t panel, const String& name, std::int32_t index);

// Dialogs. Each save dialog takes the oldest queued answer; with none queued it is cancelled.
void answerSaveDialog(Optional<String> path);
const Array<SaveDialogRequest>& saveDialogs();
const Array<MessageBoxShown>& messageBoxes();

}  // namespace s3d::headless
