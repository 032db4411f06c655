#pragma once

#include <cstdint>

namespace s3d {

struct Color32 {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color32&, const Color32&) = default;
};

struct ColorRGBA {
    double r = 1.0, g = 1.0, b = 1.0, a = 1.0;
    friend bool operator==(const ColorRGBA&, const ColorRGBA&) = default;
};

// 0 at or below 0, 255 at or above 1, else c * 255 + 0.5 truncated; NaN gives 0.
constexpr std::uint8_t toColor8(double c) {
    if (!(c > 0.0)) return 0;
    if (c >= 1.0) return 255;
    return static_cast<std::uint8_t>(c * 255.0 + 0.5);
}

constexpr Color32 toColor32(const ColorRGBA& c) {
    return {toColor8(c.r), toColor8(c.g), toColor8(c.b), toColor8(c.a)};
}

}  // namespace s3d
