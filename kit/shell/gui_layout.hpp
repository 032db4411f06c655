#pragma once

// Panel layout shared by every backend, so that panelRect and the drawn panel agree to the pixel.

#include <cstdint>
#include <functional>

#include "kit/shell/gui.hpp"

namespace s3d::detail {

struct PanelMetrics {
    std::int32_t fontHeight = 16;
    std::int32_t framePaddingX = 4, framePaddingY = 3;
    std::int32_t itemSpacingX = 8, itemSpacingY = 4;
    std::int32_t innerSpacingX = 4;
    std::int32_t windowPaddingX = 8, windowPaddingY = 8;

    std::int32_t frameHeight() const { return fontHeight + 2 * framePaddingY; }
    std::int32_t titleBarHeight() const { return fontHeight + 2 * framePaddingY; }
};

// Relative to the panel's top-left corner, title bar included. A multi-item widget (check boxes, radio buttons)
// stacks its items, one frame height plus the row spacing apart.
struct WidgetBox {
    std::size_t entry = 0;
    std::int32_t x = 0, y = 0, w = 0, h = 0;
};

struct PanelLayout {
    std::int32_t width = 0, height = 0;
    Array<WidgetBox> boxes;  // one per entry, in entry order
};

using TextMeasure = std::function<std::int32_t(StringView)>;

PanelLayout layoutPanel(const GUIPanel& panel, const PanelMetrics& metrics, const TextMeasure& textWidth);

}  // namespace s3d::detail
