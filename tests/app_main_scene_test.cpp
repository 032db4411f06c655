/*
 * Tests MainScene through a headless shell. Each fixture adds the scene to a SceneDirector and
 * runs one system update and one director frame. It then inspects the window, the three GUI panels
 * kept in director.data->guis, and the headless shell's record of those panels. describe turns
 * each panel entry into a one-line string, so a whole panel compares as a list of strings. Other
 * tests cover the lookups by kind and name, the finders dying when a widget is absent or of
 * another kind, corner placement over two frames, and panel removal when the scene data is
 * released.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/main_scene.hpp"
#include "kit/shell/headless/headless.hpp"
#include "kit/shell/system.hpp"

namespace {

using namespace s3d;

// One line per widget: kind, name, content, "|" where the row ends.
std::string describe(const GUIEntry& entry) {
    // std::visit calls the overload matching the entry's active alternative, so every widget type
    // in the variant must have an overload here or this fails to compile.
    struct Visitor {
        std::string operator()(const GUIText& t) const {
            // The fixed width is printed only when set, for example " w24".
            return "text \"" + toUtf8(t.text) + "\"" + (t.fixedWidth ? " w" + std::to_string(*t.fixedWidth) : "");
        }
        std::string operator()(const GUIHorizontalLine& l) const { return "line " + std::to_string(l.thickness); }
        std::string operator()(const GUIButton& b) const {
            return "button \"" + toUtf8(b.label) + "\"" + (b.enabled ? "" : " disabled");
        }
        std::string operator()(const GUISlider& s) const {
            // The bounds are truncated to int, while the value goes through sliderValueInt, so a
            // 5.0..90.0 slider at 30 reads "slider 172 5..90 = 30".
            return "slider " + std::to_string(s.trackWidth) + " " + std::to_string(int(s.minimum)) + ".." +
                   std::to_string(int(s.maximum)) + " = " + std::to_string(sliderValueInt(s)) +
                   (s.enabled ? "" : " disabled");
        }
        std::string operator()(const GUICheckBox& c) const {
            std::string out = "checkboxes";
            // Each label is followed by "on" or "off", taken from the checked flag at the same
            // index.
            for (std::size_t i = 0; i < c.labels.size(); ++i) {
                out += " \"" + toUtf8(c.labels[i]) + (c.checked[i] ? "\" on" : "\" off");
            }
            return out + (c.enabled ? "" : " disabled");
        }
        std::string operator()(const GUIRadioButton& r) const {
            std::string out = "radio";
            for (const String& label : r.labels) out += " \"" + toUtf8(label) + "\"";
            // selected is optional; when it is unset the entry ends in "selected none".
            return out + " selected " + (r.selected ? std::to_string(*r.selected) : "none");
        }
    };
    // Unnamed entries get no "name: " prefix, and a trailing " |" marks an entry that ends its
    // row.
    return (entry.name.empty() ? "" : toUtf8(entry.name) + ": ") + std::visit(Visitor{}, entry.widget) +
           (entry.endsRow ? " |" : "");
}

class MainSceneSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        director.addScene<MainScene>(u"MainScene");
        // The update and frame let the scene build its panels before any test looks; an ASSERT in
        // SetUp stops the test there.
        ASSERT_TRUE(System::Update());
        ASSERT_TRUE(director.updateFrame());
    }
    // at() throws on a bad index, so a missing panel fails the test instead of reading past the
    // end.
    const GUI& panel(std::size_t i) const { return director.data->guis.at(i); }

    // Members are destroyed in reverse order, so the director and its panels go while the session
    // still exists.
    headless::Session session;
    SceneDirector director;
};

TEST_F(MainSceneSetUp, SizesTitlesAndColoursTheWindow) {
    EXPECT_EQ(windowClientRect(), (PixelRect{0, 0, 960, 540}));
    EXPECT_TRUE(headless::windowCentred());
    EXPECT_EQ(windowTitle(), u"tessaline ver.0.3");
    // The background is read after one more update, from the frame that update completed.
    ASSERT_TRUE(System::Update());
    EXPECT_EQ(headless::lastFrame().background, (Color32{238, 238, 238, 255}));
}

TEST_F(MainSceneSetUp, BuildsTheThreePanelsInOrder) {
    ASSERT_EQ(director.data->guis.size(), 3u);
    ASSERT_EQ(headless::panelCount(), 3u);
    // Panel order is display, line, dot, matching guis indices 0 to 2.
    const char* const titles[] = {"表示設定/統計", "線図形出力設定", "ドット絵出力設定"};
    const std::vector<std::vector<std::string>> widgets = {
        {
            "cbAxis: checkboxes \"軸を表示する\" off |",
            "line 1",
            "txfps: text \"-\"",
            "text \"fps\"",
            "tx1: text \"-\" w24 |",
        },
        {
            "cbForceCol: checkboxes \"線色を全て黒にする\" on |",
            "text \"FOV(度)\"",
            "btSet30: button \"30度\" |",
            "slider_fovd: slider 172 5..90 = 30",
            "slider_fovd: text \"30\" w24 |",
            "text \"太さ\"",
            "slider_thickq: slider 80 1..20 = 4",
            "slider_thickq: text \"1 pt\" w24 |",
            "btSave: button \"pptx出力する\" |",
        },
        {
            "text \"無効色の設定\" |",
            "rbBmpMode: radio \"なし\" \"左上\" \"白\" \"黒\" selected 2 |",
            "line 1",
            "text \"有効不透明度の下限\" |",
            "slider_alphamin: slider 128 0..255 = 128",
            "slider_alphamin: text \"128\" w24 |",
        },
    };
    for (std::size_t i = 0; i < 3; ++i) {
        // The shell must hold the very GUI objects the scene data keeps, so they are compared by
        // address.
        EXPECT_EQ(&headless::panel(i), panel(i).get()) << "panel " << i;
        EXPECT_EQ(toUtf8(panel(i)->title), titles[i]);
        std::vector<std::string> described;
        for (const GUIEntry& entry : panel(i)->entries) described.push_back(describe(entry));
        EXPECT_EQ(described, widgets[i]) << "panel " << i;
    }
}

TEST_F(MainSceneSetUp, FindsWidgetsByKindAndName) {
    const GUI& line = panel(1);
    ASSERT_NE(findText(line, u"slider_fovd"), nullptr);
    EXPECT_EQ(findText(line, u"slider_fovd")->text, u"30");
    ASSERT_NE(findSlider(line, u"slider_fovd"), nullptr);
    EXPECT_EQ(findSlider(line, u"slider_fovd")->value, 30.0);
    // A name matches only under its own kind: slider_fovd exists as a slider and as a text, but
    // not as a button.
    EXPECT_EQ(findButton(line, u"slider_fovd"), nullptr);
    EXPECT_EQ(findSlider(line, u"btSave"), nullptr);
    EXPECT_EQ(findCheckBox(panel(0), u"cbForceCol"), nullptr);  // on another panel
    EXPECT_TRUE(checkBoxChecked(*findCheckBox(line, u"cbForceCol"), 0));
    EXPECT_FALSE(checkBoxChecked(*findCheckBox(panel(0), u"cbAxis"), 0));
    EXPECT_EQ(radioSelection(*findRadioButtons(panel(2), u"rbBmpMode")), 2);
}

// A widget its panel lacks, or has under another kind, stops the program at start with its panel, kind and name.
TEST(PanelHandlesDeathTest, AMissingWidgetFailsAtOnceNamingIt) {
    using Found = void (*)(const GUI&);
    // Each case fills an empty panel with build and then runs find on it, which must die printing
    // message.
    const struct {
        const char* what;
        Found find;
        std::function<void(const GUI&)> build;
        const char* message;
    } cases[] = {
        {"an empty dot panel", [](const GUI& p) { findDotPanel(p); }, [](const GUI&) {},
         "tessaline: dotPanel has no radio buttons named \"rbBmpMode\""},
        {"tx1 a button", [](const GUI& p) { findDisplayPanel(p); },
         [](const GUI& p) {
             // tx1 exists but is a button, so the text lookup for it fails.
             addNamedWidget(p, u"cbAxis", createCheckBoxes({u"a"}, {}));
             addNamedWidget(p, u"txfps", createText(u"-"));
             addNamedWidget(p, u"tx1", createButton(u"-"));
         },
         "tessaline: displayPanel has no text named \"tx1\""},
        {"the thickness slider misspelt", [](const GUI& p) { findLinePanel(p); },
         [](const GUI& p) {
             addNamedWidget(p, u"cbForceCol", createCheckBoxes({u"a"}, {0}));
             addNamedWidget(p, u"btSet30", createButton(u"30"));
             addNamedWidget(p, u"slider_fovd", createSlider(172, 5.0, 90.0, 30.0));
             addNamedWidget(p, u"slider_fovd", createText(u"30"));
             // The slider is misspelt while the text named slider_thickq exists, so the message
             // names the slider kind.
             addNamedWidget(p, u"slider_thick", createSlider(80, 1.0, 20.0, 4.0));
             addNamedWidget(p, u"slider_thickq", createText(u"1 pt"));
             addNamedWidget(p, u"btSave", createButton(u"save"));
         },
         "tessaline: linePanel has no slider named \"slider_thickq\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The block runs in a separate process, which is why it makes its own session; the message
        // is matched as a regular expression against stderr.
        EXPECT_DEATH(
            {
                headless::Session session;
                const GUI panel = createPanel();
                c.build(panel);
                c.find(panel);
            },
            c.message);
    }
}

TEST_F(MainSceneSetUp, PlacesThePanelsFourPixelsInsideTheCorners) {
    for (int frame = 0; frame < 2; ++frame) {  // as set up, and once drawn
        const PixelRect display = panelRect(panel(0)), line = panelRect(panel(1)), dot = panelRect(panel(2));
        EXPECT_EQ(display.x, 4);
        // The bottom edge is y + h = 540 − 4 = 536.
        EXPECT_EQ(display.y + display.h, 540 - 4);
        EXPECT_EQ((PixelPos{line.x, line.y}), (PixelPos{4, 4}));
        EXPECT_EQ(dot.x + dot.w, 960 - 4);
        EXPECT_EQ(dot.y, 4);
        EXPECT_GT(display.w, 0);
        ASSERT_TRUE(System::Update());
    }
}

TEST_F(MainSceneSetUp, ReleasingTheDataRemovesThePanels) {
    // The scene is dropped and then the shared data holding guis; the shell counting no panels
    // afterwards shows panels last only as long as those handles.
    director.currentScene.reset();
    director.data.reset();
    EXPECT_EQ(headless::panelCount(), 0u);
}

}  // namespace
