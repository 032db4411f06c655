#pragma once

#include "kit/shell/gui.hpp"

// The widgets the scene reads and writes, each found once, by kind and name, when its panel is complete. A panel
// keeps its widgets in place, so these stay valid while the panels in Data::guis live, which is as long as the scene.
struct DisplayPanel {
    s3d::GUICheckBox& cbAxis;
    s3d::GUIText& txfps;
    s3d::GUIText& tx1;
};

struct LinePanel {
    s3d::GUICheckBox& cbForceCol;
    s3d::GUIButton& btSet30;
    s3d::GUISlider& fovSlider;  // slider_fovd, degrees
    s3d::GUIText& fovText;
    s3d::GUISlider& thicknessSlider;  // slider_thickq, quarter points
    s3d::GUIText& thicknessText;
    s3d::GUIButton& btSave;
};

struct DotPanel {
    s3d::GUIRadioButton& rbBmpMode;
    s3d::GUISlider& alphaMinSlider;  // slider_alphamin
    s3d::GUIText& alphaMinText;
};

struct ScenePanels {
    DisplayPanel display;
    LinePanel line;
    DotPanel dot;
};

// A widget missing from its panel ends the program at once, with a line on stderr naming the panel, the widget's
// kind and its name: a misspelt name fails at start instead of at its first use.
DisplayPanel findDisplayPanel(const s3d::GUI& panel);
LinePanel findLinePanel(const s3d::GUI& panel);
DotPanel findDotPanel(const s3d::GUI& panel);
