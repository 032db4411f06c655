#pragma once

// Shapes shared by the package tests and benchmarks.

#include "package/slide_xml.hpp"

// The largest dot export: 64 × 64 squares filling the slide's height, each in its own colour.
inline s3d::Array<DotShape> dotGrid64() {
    s3d::Array<DotShape> dots;
    const std::int32_t side = 5143500 / 64;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            dots.push_back({x * side, y * side, side, side, {std::uint8_t(x * 4), std::uint8_t(y * 4), 128, 255}});
    return dots;
}
