#pragma once

// The program's window as the window tests and benchmarks see it through the X11 driver.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/x11_driver.hpp"

namespace tessaline::xdrive::program {

inline const std::string windowTitle = "tessaline ver.0.3";
inline constexpr Rgb background{238, 238, 238};

// The bottom left corner, where the display panel counts frames; no dialog lies over it.
inline std::vector<Rgb> frameCounter(const Screenshot& shot) {
    std::vector<Rgb> corner;
    for (int y = shot.height - 48; y < shot.height; ++y)
        for (int x = 0; x < 160; ++x) corner.push_back(shot.at(x, y));
    return corner;
}

// A frame of the running scene, from which on the program takes input. The fade's last frames already look like
// it, but only the running scene counts frames: the empty preview shows the background and the counter moved.
inline std::optional<Screenshot> waitRunning(X11Driver& x, WindowId window, Timeout timeout = patience) {
    std::optional<std::vector<Rgb>> counter;
    return x.waitForPicture(window, timeout, [&](const Screenshot& shot) {
        if (shot.width <= 480 || shot.height <= 270 || shot.at(480, 270) != background) {
            counter.reset();
            return false;
        }
        auto now = frameCounter(shot);
        const bool moved = counter && *counter != now;
        counter = std::move(now);
        return moved;
    });
}

// True once the window shows a frame drawn after `since`.
inline bool waitNewFrame(X11Driver& x, WindowId window, const Screenshot& since, Timeout timeout = patience) {
    const auto counter = frameCounter(since);
    return x.waitForPicture(window, timeout, [&](const Screenshot& shot) { return frameCounter(shot) != counter; })
        .has_value();
}

}  // namespace tessaline::xdrive::program
