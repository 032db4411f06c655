/*
 * Places a panel's widgets in rows and measures the panel from style metrics and a text-measuring
 * function. widgetSize gives each widget's natural size. layoutPanel walks the entries in order,
 * advancing x within a row and y between rows. It then sizes the panel to its widest row or its
 * title, and stretches horizontal lines across the final content width.
 */
#include "kit/shell/gui_layout.hpp"

#include <algorithm>

namespace s3d::detail {

namespace {

struct Size {
    std::int32_t w = 0, h = 0;
};

Size listSize(const Array<String>& labels, const PanelMetrics& m, const TextMeasure& textWidth) {
    Size s;
    for (const String& label : labels) {
        // Each item is a frame-height box, then inner spacing, then the label. With the default
        // metrics (frame height 22), a 40-pixel label gives 22 + 4 + 40 = 66.
        s.w = std::max(s.w, m.frameHeight() + m.innerSpacingX + textWidth(label));
    }
    const auto n = static_cast<std::int32_t>(labels.size());
    // n items are n frames with n-1 gaps, so 3 items give 3*22 + 2*4 = 74. An empty list still
    // takes one frame height.
    s.h = n == 0 ? m.frameHeight() : n * m.frameHeight() + (n - 1) * m.itemSpacingY;
    return s;
}

Size widgetSize(const GUIWidget& widget, const PanelMetrics& m, const TextMeasure& textWidth) {
    struct Visitor {
        const PanelMetrics& m;
        const TextMeasure& textWidth;
        Size operator()(const GUIText& t) const {
            // A negative fixed width counts as zero.
            return {t.fixedWidth ? std::max(*t.fixedWidth, 0) : textWidth(t.text), m.frameHeight()};
        }
        // Zero width here because layoutPanel stretches lines once the panel width is known.
        Size operator()(const GUIHorizontalLine& l) const { return {0, std::max(l.thickness, 1)}; }
        Size operator()(const GUIButton& b) const {
            return {textWidth(b.label) + 2 * m.framePaddingX, m.frameHeight()};
        }
        Size operator()(const GUISlider& s) const { return {std::max(s.trackWidth, 1), m.frameHeight()}; }
        Size operator()(const GUICheckBox& c) const { return listSize(c.labels, m, textWidth); }
        Size operator()(const GUIRadioButton& r) const { return listSize(r.labels, m, textWidth); }
    };
    return std::visit(Visitor{m, textWidth}, widget);
}

}  // namespace

// Rows run left to right; a horizontal line always takes a row of its own across the whole content width.
PanelLayout layoutPanel(const GUIPanel& panel, const PanelMetrics& m, const TextMeasure& textWidth) {
    PanelLayout layout;
    layout.boxes.resize(panel.entries.size());

    std::int32_t y = m.titleBarHeight() + m.windowPaddingY;
    std::int32_t x = m.windowPaddingX;
    std::int32_t rowHeight = 0;
    std::int32_t contentWidth = 0;
    bool rowOpen = false;
    bool anyRow = false;
    Array<std::size_t> lines;

    // Closing a row records its width from the left padding to the right edge of its last widget,
    // dropping the spacing added after it. With no row open it does nothing, so the extra calls
    // around lines and at the end are harmless.
    auto endRow = [&] {
        if (!rowOpen) return;
        contentWidth = std::max(contentWidth, x - m.itemSpacingX - m.windowPaddingX);
        y += rowHeight + m.itemSpacingY;
        x = m.windowPaddingX;
        rowHeight = 0;
        rowOpen = false;
        anyRow = true;
    };

    for (std::size_t i = 0; i < panel.entries.size(); ++i) {
        const GUIEntry& entry = panel.entries[i];
        const Size size = widgetSize(entry.widget, m, textWidth);
        WidgetBox& box = layout.boxes[i];
        box.entry = i;
        if (std::holds_alternative<GUIHorizontalLine>(entry.widget)) {
            endRow();
            box.x = m.windowPaddingX;
            box.y = y;
            box.h = size.h;
            lines.push_back(i);
            rowOpen = true;
            rowHeight = size.h;
            // Placing x as if after a zero-width widget makes endRow see a row width of zero, so a
            // line never widens the panel.
            x = m.windowPaddingX + m.itemSpacingX;  // adds no width of its own
            endRow();
            continue;
        }
        box.x = x;
        box.y = y;
        box.w = size.w;
        box.h = size.h;
        x += size.w + m.itemSpacingX;
        rowHeight = std::max(rowHeight, size.h);
        rowOpen = true;
        if (entry.endsRow) endRow();
    }
    endRow();

    // The last row added a trailing itemSpacingY, which is removed here. With default metrics and
    // one row of height 22: y starts at 22 + 8 = 30 and ends at 30 + 22 + 4 = 56, the content
    // bottom is 52 and the height is 60.
    const std::int32_t contentBottom = anyRow ? y - m.itemSpacingY : y;
    layout.height = contentBottom + m.windowPaddingY;
    // The panel is at least wide enough for its title plus frame padding on each side.
    layout.width = std::max(contentWidth + 2 * m.windowPaddingX, textWidth(panel.title) + 2 * m.framePaddingX);
    for (std::size_t i : lines) layout.boxes[i].w = layout.width - 2 * m.windowPaddingX;
    return layout;
}

}  // namespace s3d::detail
