#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <variant>

#include "kit/core/geometry.hpp"
#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

// A retained widget tree of our own; the backend draws it every frame and feeds the user's actions back into it.

struct PanelStyle {};
struct WidgetOptions {};

struct GUIText {
    String text;
    Optional<std::int32_t> fixedWidth;  // layout width in pixels
};

struct GUIHorizontalLine {
    std::int32_t thickness = 1;
};

struct GUIButton {
    String label;
    bool enabled = true;
    bool pushed = false;  // true in exactly the frame after a click
};

struct GUISlider {
    std::int32_t trackWidth = 0;
    double minimum = 0.0, maximum = 1.0, value = 0.0;
    bool enabled = true;
};

struct GUICheckBox {
    Array<String> labels;
    Array<bool> checked;
    bool enabled = true;
};

struct GUIRadioButton {
    Array<String> labels;
    Optional<std::int32_t> selected;
    bool enabled = true;
};

using GUIWidget = std::variant<GUIText, GUIHorizontalLine, GUIButton, GUISlider, GUICheckBox, GUIRadioButton>;

struct GUIEntry {
    String name;  // empty for an unnamed widget
    GUIWidget widget;
    bool endsRow = false;
};

struct GUIPanel {
    String title;
    PixelPos position;
    bool positionSet = false;  // the program placed it since the last draw
    // A deque: adding a widget leaves those already in where they are, so a reference to one found earlier stays
    // valid for the panel's lifetime.
    std::deque<GUIEntry> entries;
    std::uint64_t serial = 0;  // unique for the run; a backend keys its per-panel state by it
};

// Shared handle: the last copy released removes the panel from the window.
using GUI = std::shared_ptr<GUIPanel>;

GUI createPanel(const PanelStyle& style = {});
void setPanelTitle(const GUI& panel, const String& title);
void setPanelPosition(const GUI& panel, std::int32_t x, std::int32_t y);
// The whole panel, title bar included, measured from the font and style metrics.
PixelRect panelRect(const GUI& panel);

GUIText createText(const String& text, Optional<std::int32_t> fixedWidth = {});
GUIHorizontalLine createHorizontalLine(const WidgetOptions& options = {});
GUIButton createButton(const String& label);
GUISlider createSlider(std::int32_t trackWidth, double minimum, double maximum, double initial,
                       const WidgetOptions& options = {});
GUICheckBox createCheckBoxes(const Array<String>& labels, const Array<std::int32_t>& checkedIndices,
                             const WidgetOptions& options = {});
GUIRadioButton createRadioButtons(const Array<String>& labels, Optional<std::int32_t> initial,
                                  const WidgetOptions& options = {});

void addWidget(const GUI& panel, GUIWidget widget);
void addNamedWidget(const GUI& panel, const String& name, GUIWidget widget);
void addWidgetNewLine(const GUI& panel, GUIWidget widget);
void addNamedWidgetNewLine(const GUI& panel, const String& name, GUIWidget widget);

// The first widget of that kind with that name, or null; it stays where it is for the panel's lifetime.
GUIText* findText(const GUI& panel, const String& name);
GUIButton* findButton(const GUI& panel, const String& name);
GUISlider* findSlider(const GUI& panel, const String& name);
GUICheckBox* findCheckBox(const GUI& panel, const String& name);
GUIRadioButton* findRadioButtons(const GUI& panel, const String& name);

bool buttonPushed(const GUIButton& button);
// Rounded to the nearest integer, halves away from zero.
std::int32_t sliderValueInt(const GUISlider& slider);
// Clamped to the slider's range.
void setSliderValue(GUISlider& slider, double value);
bool checkBoxChecked(const GUICheckBox& boxes, std::int32_t index);
Optional<std::int32_t> radioSelection(const GUIRadioButton& radio);

}  // namespace s3d
