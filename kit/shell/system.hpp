#pragma once

#include <cstdint>

#include "kit/core/color.hpp"
#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"

namespace s3d {

namespace System {
// Shows the window on the first call. Every call presents what the previous turn drew, with the GUI panels above
// it, and takes the input snapshot the following frame reads. False once the window was closed or Esc pressed.
bool Update();
}  // namespace System

// Frames since start (calls of System::Update).
std::uint64_t frameCount();
// Frames counted in the last completed measuring window of at least one second.
std::int32_t framesPerSecond();
// Milliseconds on a 32-bit clock that wraps around.
std::uint32_t timeGetTime();

void resizeWindow(std::int32_t width, std::int32_t height, bool centre);
void setWindowTitle(const String& title);
const String& windowTitle();
void setBackgroundColor(Color32 color);
std::int32_t windowClientWidth();
std::int32_t windowClientHeight();
PixelRect windowClientRect();

}  // namespace s3d

// Defined by the application. The kit calls it once, after it has set up its engine and the window; the program
// ends when it returns.
void applicationMain();
