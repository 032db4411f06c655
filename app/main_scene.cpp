#include "app/main_scene.hpp"

#include "kit/shell/system.hpp"

using namespace s3d;

void MainScene::setUp() {
    resizeWindow(960, 540, true);
    setWindowTitle(u"tessaline ver.0.3");
    setBackgroundColor({238, 238, 238, 255});

    {
        GUI displayPanel = createPanel();
        setPanelTitle(displayPanel, u"表示設定/統計");
        addNamedWidgetNewLine(displayPanel, u"cbAxis", createCheckBoxes({u"軸を表示する"}, {}));
        addWidget(displayPanel, createHorizontalLine());
        addNamedWidget(displayPanel, u"txfps", createText(u"-"));
        addWidget(displayPanel, createText(u"fps"));
        addNamedWidgetNewLine(displayPanel, u"tx1", createText(u"-", 24));
        const PixelRect rect = panelRect(displayPanel);
        setPanelPosition(displayPanel, 4, windowClientHeight() - rect.h - 4);
        data->guis.push_back(displayPanel);
    }
    {
        GUI linePanel = createPanel();
        setPanelPosition(linePanel, 4, 4);
        setPanelTitle(linePanel, u"線図形出力設定");
        addNamedWidgetNewLine(linePanel, u"cbForceCol", createCheckBoxes({u"線色を全て黒にする"}, {0}));
        addWidget(linePanel, createText(u"FOV(度)"));
        addNamedWidgetNewLine(linePanel, u"btSet30", createButton(u"30度"));
        addNamedWidget(linePanel, u"slider_fovd", createSlider(172, 5.0, 90.0, 30.0));
        addNamedWidgetNewLine(linePanel, u"slider_fovd", createText(u"30", 24));
        addWidget(linePanel, createText(u"太さ"));
        addNamedWidget(linePanel, u"slider_thickq", createSlider(80, 1.0, 20.0, 4.0));
        addNamedWidgetNewLine(linePanel, u"slider_thickq", createText(u"1 pt", 24));
        addNamedWidgetNewLine(linePanel, u"btSave", createButton(u"pptx出力する"));
        data->guis.push_back(linePanel);
    }
    {
        GUI dotPanel = createPanel();
        setPanelTitle(dotPanel, u"ドット絵出力設定");
        addWidgetNewLine(dotPanel, createText(u"無効色の設定"));
        addNamedWidgetNewLine(dotPanel, u"rbBmpMode", createRadioButtons({u"なし", u"左上", u"白", u"黒"}, 2));
        addWidget(dotPanel, createHorizontalLine());
        addWidgetNewLine(dotPanel, createText(u"有効不透明度の下限"));
        addNamedWidget(dotPanel, u"slider_alphamin", createSlider(128, 0.0, 255.0, 128.0));
        addNamedWidgetNewLine(dotPanel, u"slider_alphamin", createText(u"128", 24));
        const PixelRect rect = panelRect(dotPanel);
        setPanelPosition(dotPanel, windowClientWidth() - rect.w - 4, 4);
        data->guis.push_back(dotPanel);
    }
}
