#pragma once

// Reads the shapes of a written package's slide back, for the export tests.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct SlideShape {
    bool connector = false;  // else a filled square
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    bool flipH = false, flipV = false;
    std::string color;  // RRGGBB
    std::int32_t width = 0;  // connectors only
};

// In slide order; fails the calling test when the package or its slide cannot be read.
std::vector<SlideShape> readSlideShapes(const std::filesystem::path& package);
