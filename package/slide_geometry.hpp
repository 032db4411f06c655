#pragma once

#include <cstdint>

// The slide every export lays its shapes on, in EMU (914400 to the inch). The template's ppt/presentation.xml
// declares the same size; a test holds the two together, and the preview window is checked against the aspect.
namespace slide {

inline constexpr std::int32_t widthEmu = 9144000;  // 10 inches
inline constexpr std::int32_t heightEmu = 5143500;  // 5.625 inches

// True when a width x height picture has the slide's proportions, exactly.
constexpr bool hasSlideAspect(std::int64_t width, std::int64_t height) {
    return width * heightEmu == height * widthEmu;
}
static_assert(hasSlideAspect(16, 9));

// The line export's field of view spans the slide's height; its horizontal scale divides by this.
inline constexpr double aspect = double(widthEmu) / double(heightEmu);
static_assert(aspect == 16.0 / 9.0 && aspect == 1.7777777777777777);

// The dot export: at most dotWindow x dotWindow pixels, squares of largeCellEmu while the window is at most
// largeCellMaxRows high and of smallCellEmu above that, dotMarginEmu in from the slide's left and top edges.
inline constexpr std::int32_t dotWindow = 64;
inline constexpr std::int32_t dotMarginEmu = 288000;
inline constexpr std::int32_t largeCellEmu = 144000;
inline constexpr std::int32_t smallCellEmu = 72000;
inline constexpr std::int32_t largeCellMaxRows = 32;

constexpr std::int32_t dotCellEmu(std::int32_t windowRows) {
    return windowRows <= largeCellMaxRows ? largeCellEmu : smallCellEmu;
}

}  // namespace slide
