/*
 * Looks up, by kind and name, each widget the scene uses and binds the references into the panel
 * structs. Widgets carries the panel's name only for the failure message. Each find function
 * builds one short-lived Widgets over the panel it is given.
 */
#include "app/panels.hpp"

#include <cstdio>
#include <cstdlib>

using namespace s3d;

namespace {

class Widgets {
public:
    Widgets(const GUI& panel, const char* panelName) : m_panel(panel), m_panelName(panelName) {}

    GUIText& text(const String& name) const { return found(findText(m_panel, name), "text", name); }
    GUIButton& button(const String& name) const { return found(findButton(m_panel, name), "button", name); }
    GUISlider& slider(const String& name) const { return found(findSlider(m_panel, name), "slider", name); }
    GUICheckBox& checkBoxes(const String& name) const {
        return found(findCheckBox(m_panel, name), "check boxes", name);
    }
    GUIRadioButton& radioButtons(const String& name) const {
        return found(findRadioButtons(m_panel, name), "radio buttons", name);
    }

private:
    template <class W>
    W& found(W* widget, const char* kind, const String& name) const {
        // Aborting instead of returning keeps every accessor's result a valid reference, so the
        // panel structs can hold references rather than pointers.
        if (widget == nullptr) {
            std::fprintf(stderr, "tessaline: %s has no %s named \"%s\"\n", m_panelName, kind, toUtf8(name).c_str());
            std::abort();
        }
        return *widget;
    }

    const GUI& m_panel;
    const char* m_panelName;
};

}  // namespace

// Braced initialisers run left to right: of several missing widgets, the first in the panel is named.
DisplayPanel findDisplayPanel(const GUI& panel) {
    const Widgets w{panel, "displayPanel"};
    return {w.checkBoxes(u"cbAxis"), w.text(u"txfps"), w.text(u"tx1")};
}

LinePanel findLinePanel(const GUI& panel) {
    const Widgets w{panel, "linePanel"};
    // A lookup goes by kind as well as name, so slider_fovd and slider_thickq each yield both a
    // slider and a separate text.
    return {w.checkBoxes(u"cbForceCol"), w.button(u"btSet30"),       w.slider(u"slider_fovd"),
            w.text(u"slider_fovd"),      w.slider(u"slider_thickq"), w.text(u"slider_thickq"),
            w.button(u"btSave")};
}

DotPanel findDotPanel(const GUI& panel) {
    const Widgets w{panel, "dotPanel"};
    return {w.radioButtons(u"rbBmpMode"), w.slider(u"slider_alphamin"), w.text(u"slider_alphamin")};
}
