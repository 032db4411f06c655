#pragma once

#include <cstdint>

#include "kit/core/string.hpp"

// The pixels of a window of at most 64 x 64 from the middle of the picture as squares on a slide, skipping
// those below alphaMin and those equal to the key colour of keyMode (0 none, 1 the picture's top-left pixel,
// 2 white, 3 black). False when the picture has no pixels, on an exception, or when the package failed.
bool makeDots(const s3d::String& picturePath, const s3d::String& outputPath, std::int32_t keyMode,
              std::int32_t alphaMin);
