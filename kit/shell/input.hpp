#pragma once

#include <cstdint>

#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

enum class Key { F1, F2, F3, MouseR };

// Read from the snapshot of the last System::Update.
bool keyDown(Key key);  // went down since the previous frame
bool keyHeld(Key key);  // down in this frame
PixelPos cursorPos();   // client pixels
// +1 per notch rolled towards the user, -1 per notch away.
std::int32_t wheelSteps();

bool hasDroppedPaths();
// Full paths with "/" separators in drop order; the pending list is empty afterwards.
Array<String> takeDroppedPaths();

}  // namespace s3d
