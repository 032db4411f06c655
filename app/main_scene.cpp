/*
 * Sizes the window and builds the three panels whose widgets step and render read. Each builder
 * creates a panel, adds its widgets row by row and then places it. The display panel goes
 * bottom-left, the line panel top-left and the dot panel top-right. The corner positions are
 * measured once the widgets are in, so the panel's size is known. setUp stores the panels in the
 * shared Data in display, line, dot order, then looks up their widgets into m_panels.
 */
#include "app/main_scene.hpp"

#include "kit/shell/system.hpp"
#include "package/slide_geometry.hpp"

using namespace s3d;

// The line export projects with the slide's aspect ratio, so the window must share it for the
// export to match the preview.
static_assert(slide::hasSlideAspect(previewWidth, previewHeight), "the preview must show the slide's proportions");

namespace {

GUI buildDisplayPanel() {
    GUI panel = createPanel();
    setPanelTitle(panel, u"表示設定/統計");
    addNamedWidgetNewLine(panel, u"cbAxis", createCheckBoxes({u"軸を表示する"}, {}));
    addWidget(panel, createHorizontalLine());
    addNamedWidget(panel, u"txfps", createText(u"-"));
    addWidget(panel, createText(u"fps"));
    addNamedWidgetNewLine(panel, u"tx1", createText(u"-", 24));
    const PixelRect rect = panelRect(panel);
    // Placed after its widgets, so its measured height puts it 4 pixels above the bottom edge.
    setPanelPosition(panel, 4, windowClientHeight() - rect.h - 4);
    return panel;
}

GUI buildLinePanel() {
    GUI panel = createPanel();
    setPanelPosition(panel, 4, 4);
    setPanelTitle(panel, u"線図形出力設定");
    addNamedWidgetNewLine(panel, u"cbForceCol", createCheckBoxes({u"線色を全て黒にする"}, {0}));
    addWidget(panel, createText(u"FOV(度)"));
    addNamedWidgetNewLine(panel, u"btSet30", createButton(u"30度"));
    // The field of view runs from 5 to 90 degrees and starts at 30, the value the button restores.
    addNamedWidget(panel, u"slider_fovd", createSlider(172, 5.0, 90.0, 30.0));
    addNamedWidgetNewLine(panel, u"slider_fovd", createText(u"30", 24));
    addWidget(panel, createText(u"太さ"));
    // Thickness in quarter points from 1 to 20, that is 0.25 pt to 5 pt, starting at 4 (1 pt).
    addNamedWidget(panel, u"slider_thickq", createSlider(80, 1.0, 20.0, 4.0));
    addNamedWidgetNewLine(panel, u"slider_thickq", createText(u"1 pt", 24));
    addNamedWidgetNewLine(panel, u"btSave", createButton(u"pptx出力する"));
    return panel;
}

GUI buildDotPanel() {
    GUI panel = createPanel();
    setPanelTitle(panel, u"ドット絵出力設定");
    addWidgetNewLine(panel, createText(u"無効色の設定"));
    // The options follow makeDots' key modes 0 to 3 in order, because saveDots passes the
    // selection index straight through as the mode.
    addNamedWidgetNewLine(panel, u"rbBmpMode", createRadioButtons({u"なし", u"左上", u"白", u"黒"}, 2));
    addWidget(panel, createHorizontalLine());
    addWidgetNewLine(panel, createText(u"有効不透明度の下限"));
    // The alpha floor runs from 0 to 255 and starts at 128, so by default pixels with alpha below
    // 128 are dropped.
    addNamedWidget(panel, u"slider_alphamin", createSlider(128, 0.0, 255.0, 128.0));
    addNamedWidgetNewLine(panel, u"slider_alphamin", createText(u"128", 24));
    const PixelRect rect = panelRect(panel);
    setPanelPosition(panel, windowClientWidth() - rect.w - 4, 4);
    return panel;
}

}  // namespace

void MainScene::setUp() {
    resizeWindow(previewWidth, previewHeight, true);
    setWindowTitle(u"tessaline ver.0.3");
    setBackgroundColor({238, 238, 238, 255});

    const GUI displayPanel = buildDisplayPanel();
    data->guis.push_back(displayPanel);
    const GUI linePanel = buildLinePanel();
    data->guis.push_back(linePanel);
    const GUI dotPanel = buildDotPanel();
    data->guis.push_back(dotPanel);
    // Taken once every widget is in, though a panel keeps its widgets in place as more are added.
    m_panels.emplace(ScenePanels{findDisplayPanel(displayPanel), findLinePanel(linePanel), findDotPanel(dotPanel)});
}
