#pragma once

// Drives windows of other processes on an X display the way a user would: finds them by title, reads their
// pixels, types, clicks and drops files on them. Meant for window tests under Xvfb, where no window manager runs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaline::xdrive {

using WindowId = std::uint64_t;
using Timeout = std::chrono::milliseconds;

// The limit for a wait that should end within moments: wide enough for a machine busy with other work, where a
// window can take seconds to draw or to answer.
inline constexpr Timeout patience{30000};

// Polls `condition` every few milliseconds until it holds (true) or `timeout` passes (false).
bool waitUntil(const std::function<bool()>& condition, Timeout timeout);

struct Geometry {
    int x = 0, y = 0;  // the client area's top-left corner on the root window
    int width = 0, height = 0;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Screenshot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;  // rows from the top

    const Rgb& at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // Binary PPM (P6).
    bool writePpm(const std::string& path) const;
    // True when some pixel is darker than (threshold, threshold, threshold) in every channel, as drawn text is.
    bool hasDarkPixel(int threshold = 80) const;
};

struct WindowInfo {
    WindowId id = 0;
    std::string title;
    bool viewable = false;
};

class DriverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class X11Driver {
public:
    // Connects to $DISPLAY; throws DriverError when there is none.
    X11Driver();
    ~X11Driver();
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;

    // True when $DISPLAY names a display that accepts a connection. Call it before the test opens any window: the
    // connection it makes stays open until the process ends, so that the server never resets meanwhile.
    static bool displayAvailable();

    // Every descendant of the root that carries a title, in stacking order from the bottom.
    std::vector<WindowInfo> listWindows();
    // The first viewable window whose title is exactly `title`, polled until `timeout` passes.
    std::optional<WindowId> findWindow(const std::string& title, Timeout timeout);
    // The same, restricted to windows that declare themselves dialogs (GTK's file chooser and message boxes do).
    std::optional<WindowId> findDialog(const std::string& title, Timeout timeout);
    // The dialog findDialog finds, given the keyboard focus; throws DriverError when none comes.
    WindowId focusDialog(const std::string& title, Timeout timeout = patience);
    // True once the window is destroyed or unmapped, false when `timeout` passes first.
    bool waitClosed(WindowId window, Timeout timeout);

    // UTF-8; _NET_WM_NAME when set, else WM_NAME.
    std::string title(WindowId window);
    Geometry geometry(WindowId window);
    // The client area, less any part that lies beyond the screen's edges.
    Screenshot grab(WindowId window);
    // The first grab that `accept` takes, grabbing again every few milliseconds; none when `timeout` passes first
    // or the window is no longer on screen.
    std::optional<Screenshot> waitForPicture(WindowId window, Timeout timeout,
                                             const std::function<bool(const Screenshot&)>& accept);
    // A grab once the window has shown the same picture for `quiet`: it has drawn what it had to draw. None when
    // `timeout` passes first or the window is no longer on screen.
    std::optional<Screenshot> waitSettled(WindowId window, Timeout timeout,
                                          Timeout quiet = Timeout(200));

    // Raises the window and gives it the keyboard focus (there is no window manager to do it).
    void focus(WindowId window);

    // Key names are X keysym names: "Return", "Escape", "F2", "a". A keysym missing from the keyboard map is bound
    // to a spare key for as long as the display runs: a client may read the map only once it gets to the stroke.
    void key(const std::string& keysymName);
    void keyDown(const std::string& keysymName);
    void keyUp(const std::string& keysymName);
    // Types UTF-8 text key by key, binding spare keys as the keys above do.
    void type(const std::string& utf8);

    void movePointer(int rootX, int rootY);
    void movePointer(WindowId window, int x, int y);  // relative to the client area
    void buttonDown(int button);
    void buttonUp(int button);
    void click(int button = 1);
    // Wheel notches: positive towards the user (button 5), negative away (button 4).
    void scroll(int notchesTowardsUser);

    // Acts as an XDND (version 5) drag source: offers `paths` as text/uri-list and drops them on the window at the
    // client-area point (x, y). Throws DriverError when the target refuses the drop or a step times out.
    void dropFiles(WindowId target, const std::vector<std::string>& paths, int x, int y,
                   Timeout timeout = patience);

    // Waits until the server has processed every request sent so far.
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// "file://" URIs with every byte outside the unreserved set and "/" percent-encoded, one per line, CRLF-ended.
std::string uriList(const std::vector<std::string>& paths);

}  // namespace tessaline::xdrive
