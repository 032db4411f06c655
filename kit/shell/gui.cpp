/*
 * Creates panels and widgets and reads their state, keeping the kit's list of live panels in step
 * with the shared handles. createPanel records a raw pointer in kit().panels, and the handle's
 * deleter removes it again. Widgets are values appended to a panel's entry deque. The find
 * functions return pointers into that deque, and a backend writes the user's actions through them.
 * Every function that takes a GUI accepts a null handle and then does nothing or returns an empty
 * result.
 */
#include "kit/shell/gui.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/shell/backend.hpp"

namespace s3d {

namespace {

// Erase-remove drops every occurrence of the pointer; a pointer not in the list leaves the list
// unchanged.
void unregisterPanel(GUIPanel* panel) {
    auto& panels = detail::kit().panels;
    panels.erase(std::remove(panels.begin(), panels.end(), panel), panels.end());
}

template <class W>
W* findWidget(const GUI& panel, const String& name) {
    // Entries of another kind under the same name are skipped, so a button and a slider sharing a
    // name are each found by their own type.
    if (!panel) return nullptr;
    for (GUIEntry& entry : panel->entries) {
        if (entry.name != name) continue;
        if (auto* w = std::get_if<W>(&entry.widget)) return w;
    }
    return nullptr;
}

void append(const GUI& panel, const String& name, GUIWidget widget, bool endsRow) {
    if (!panel) return;
    panel->entries.push_back({name, std::move(widget), endsRow});
}

double clampToRange(double value, double minimum, double maximum) {
    // Swapping the bounds lets a reversed range such as (10, 0) still clamp to [0, 10]. std::clamp
    // would pass NaN through, so NaN goes to the lower bound.
    const double lo = std::min(minimum, maximum), hi = std::max(minimum, maximum);
    if (std::isnan(value)) return lo;
    return std::clamp(value, lo, hi);
}

}  // namespace

GUI createPanel(const PanelStyle&) {
    // The deleter runs when the last copy of the handle is released, and it takes the panel out of
    // kit().panels before freeing it.
    GUI panel(new GUIPanel, [](GUIPanel* p) {
        unregisterPanel(p);
        delete p;
    });
    // One counter is shared by every panel, so serials start at 1 and no two panels in the run get
    // the same one.
    static std::uint64_t serial = 0;
    panel->serial = ++serial;
    detail::kit().panels.push_back(panel.get());
    return panel;
}

void setPanelTitle(const GUI& panel, const String& title) {
    if (panel) panel->title = title;
}

void setPanelPosition(const GUI& panel, std::int32_t x, std::int32_t y) {
    if (!panel) return;
    panel->position = {x, y};
    panel->positionSet = true;
}

PixelRect panelRect(const GUI& panel) {
    if (!panel) return {};
    // Only the measured width and height are taken from the layout; the corner is the last
    // position stored.
    const detail::PanelLayout layout = detail::layoutPanel(*panel);
    return {panel->position.x, panel->position.y, layout.width, layout.height};
}

GUIText createText(const String& text, Optional<std::int32_t> fixedWidth) { return {text, fixedWidth}; }

GUIHorizontalLine createHorizontalLine(const WidgetOptions&) { return {}; }

GUIButton createButton(const String& label) { return {label, true, false}; }

GUISlider createSlider(std::int32_t trackWidth, double minimum, double maximum, double initial,
                       const WidgetOptions&) {
    return {trackWidth, minimum, maximum, clampToRange(initial, minimum, maximum), true};
}

GUICheckBox createCheckBoxes(const Array<String>& labels, const Array<std::int32_t>& checkedIndices,
                             const WidgetOptions&) {
    // Every label starts unchecked, and negative or out-of-range indices are skipped. For example,
    // 3 labels with indices {2, 5, -1} check only the third box.
    GUICheckBox boxes{labels, Array<bool>(labels.size(), false), true};
    for (std::int32_t i : checkedIndices) {
        if (i >= 0 && std::size_t(i) < labels.size()) boxes.checked[std::size_t(i)] = true;
    }
    return boxes;
}

GUIRadioButton createRadioButtons(const Array<String>& labels, Optional<std::int32_t> initial,
                                  const WidgetOptions&) {
    // An initial index outside the labels becomes no selection rather than an invalid one.
    if (initial && (*initial < 0 || std::size_t(*initial) >= labels.size())) initial.reset();
    return {labels, initial, true};
}

// Unnamed widgets get an empty name, which the find functions match when asked for an empty name.
void addWidget(const GUI& panel, GUIWidget widget) { append(panel, {}, std::move(widget), false); }
void addNamedWidget(const GUI& panel, const String& name, GUIWidget widget) {
    append(panel, name, std::move(widget), false);
}
void addWidgetNewLine(const GUI& panel, GUIWidget widget) { append(panel, {}, std::move(widget), true); }
void addNamedWidgetNewLine(const GUI& panel, const String& name, GUIWidget widget) {
    append(panel, name, std::move(widget), true);
}

GUIText* findText(const GUI& panel, const String& name) { return findWidget<GUIText>(panel, name); }
GUIButton* findButton(const GUI& panel, const String& name) { return findWidget<GUIButton>(panel, name); }
GUISlider* findSlider(const GUI& panel, const String& name) { return findWidget<GUISlider>(panel, name); }
GUICheckBox* findCheckBox(const GUI& panel, const String& name) { return findWidget<GUICheckBox>(panel, name); }
GUIRadioButton* findRadioButtons(const GUI& panel, const String& name) {
    return findWidget<GUIRadioButton>(panel, name);
}

bool buttonPushed(const GUIButton& button) { return button.pushed; }

std::int32_t sliderValueInt(const GUISlider& slider) {
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond
    // int32 saturate, and NaN fails the first test and yields the minimum.
    const double r = std::round(slider.value);
    if (!(r >= double(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
    if (r > double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

void setSliderValue(GUISlider& slider, double value) {
    // The same clamp as at creation, so reversed bounds and NaN are treated alike.
    slider.value = clampToRange(value, slider.minimum, slider.maximum);
}

bool checkBoxChecked(const GUICheckBox& boxes, std::int32_t index) {
    // An out-of-range index reads as unchecked.
    return index >= 0 && std::size_t(index) < boxes.checked.size() && boxes.checked[std::size_t(index)];
}

Optional<std::int32_t> radioSelection(const GUIRadioButton& radio) { return radio.selected; }

}  // namespace s3d
