/*
 * Drives MainScene headlessly and checks what it drew, the state in Data, its panel texts, its
 * message boxes and the packages it wrote. The Running fixture brings the scene past its start
 * with a clock step of 1000 per update and two frames. It runs each test in a working directory
 * that holds the built template. Inputs are queued through headless calls before a frame() and
 * read back after it. drawn() costs one more update, since a render is presented only by the
 * update that follows it. Save dialogs are answered before the drop or press that opens them.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <tuple>

#include "app/main_scene.hpp"
#include "kit/shell/headless/headless.hpp"
#include "kit/shell/system.hpp"
#include "tests/package_support.hpp"
#include "tests/slide_shapes.hpp"

namespace fs = std::filesystem;
using namespace s3d;

namespace {

constexpr double halfPi = std::numbers::pi / 2.0;

const char* const triangleDocument =
    "Metasequoia Document\r\nFormat Text Ver 1.1\r\n"
    "Material 1 {\r\n\t\"red\" col(1.000 0.000 0.000 1.000)\r\n}\r\n"
    "Object \"t\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t100 0 0\r\n\t\t0 100 0\r\n\t}\r\n"
    "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";

// The scene past its fade-in: every frame() is one turn of the program's loop, stepping and rendering.
class Running : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the first frame so that the two frames below are enough to get past the
        // fade-in.
        headless::setClockStepPerUpdate(1000);
        director.addScene<MainScene>(u"MainScene");
        frame();
        frame();
        // Panels 0, 1 and 2 are the display, line and dot panels that the tests index by number.
        ASSERT_EQ(headless::panelCount(), 3u);
    }

    // The order is the program's own: input and timing, then the scene's update, then its render.
    void frame() {
        ASSERT_TRUE(System::Update());
        ASSERT_TRUE(director.updateFrame());
        director.drawFrame();
    }

    // What this frame's render drew, as presented by the next update.
    const headless::PresentedFrame& drawn() {
        EXPECT_TRUE(System::Update());
        return headless::lastFrame();
    }

    Data& data() { return *director.data; }
    const GUIText& text(std::size_t panel, const String& name) { return *findText(data().guis[panel], name); }
    String path(const fs::path& p) { return fromUtf8(p.string()); }
    std::vector<String> messages() {
        std::vector<String> out;
        for (const auto& box : headless::messageBoxes()) out.push_back(box.text);
        return out;
    }

    // Declared first, so the language builds it before the director and tears it down after it.
    headless::Session session;
    SceneDirector director;
    TemporaryFolder folder;
    // Starts where the template lies, so exports in tests that do not move it can find it.
    WorkingDirectory workingDirectory{builtTemplateParent()};
};

}  // namespace

TEST_F(Running, DefaultEyeAndAxes) {
    headless::setCheckBox(0, u"cbAxis", 0, true);
    frame();
    const auto& f = drawn();
    EXPECT_NEAR(f.camera.position.x, 749.999, 1e-3);
    EXPECT_NEAR(f.camera.position.y, 500.001, 1e-3);
    EXPECT_NEAR(f.camera.position.z, -433.013, 1e-3);
    EXPECT_EQ(f.camera.fovDegrees, 30.0);
    // Checking cbAxis adds one segment for each axis; index 1 is y, drawn in green.
    ASSERT_EQ(f.segments.size(), 3u);
    EXPECT_EQ(f.segments[1].segment.end, (Point3D{0, 100, 0}));
    EXPECT_EQ(f.segments[1].color, (Color32{0, 128, 0, 255}));
}

TEST_F(Running, TextsFollowTheSliders) {
    // The slider counts quarter points: 5 gives 5 x 0.25 = 1.25 pt.
    const std::pair<int, const char16_t*> thickness[] = {{1, u"0.25 pt"}, {4, u"1 pt"}, {5, u"1.25 pt"}, {20, u"5 pt"}};
    for (const auto& [value, label] : thickness) {
        headless::setSlider(1, u"slider_thickq", value);
        frame();
        EXPECT_EQ(text(1, u"slider_thickq").text, label);
    }
    headless::setSlider(2, u"slider_alphamin", 17.5);
    frame();
    // The opacity floor is shown rounded to a whole number, so 17.5 shows as 18.
    EXPECT_EQ(text(2, u"slider_alphamin").text, u"18");
}

TEST_F(Running, FrameCounterShowsTheFrameModulo1000) {
    const std::pair<std::uint64_t, const char16_t*> counts[] = {
        {7, u"*,007f"}, {999, u"*,999f"}, {1000, u"*,000f"}, {1042, u"*,042f"}};
    for (const auto& [count, shown] : counts) {
        while (frameCount() < count) frame();
        // Three digits, zero-padded, of the count modulo 1000: 1042 shows "042".
        EXPECT_EQ(text(0, u"tx1").text, shown);
    }
}

TEST_F(Running, Set30ResetsTheFieldOfViewForTheSameFramesPreview) {
    headless::setSlider(1, u"slider_fovd", 75);
    frame();
    EXPECT_EQ(text(1, u"slider_fovd").text, u"75");
    headless::pushButton(1, u"btSet30");
    frame();
    EXPECT_EQ(text(1, u"slider_fovd").text, u"30");
    // The push and the render share one frame, so this same frame's preview already uses 30.
    EXPECT_EQ(drawn().camera.fovDegrees, 30.0);
}

TEST_F(Running, WheelZoomStopsAtZero) {
    // Each notch moves the distance 20 from the starting 1000: 4 notches give 1080.
    headless::rollWheel(4);
    frame();
    EXPECT_EQ(data().distance, 1080.0);
    // 1080 - 100 x 20 would be -920; the distance stops at 0, and one notch up from there gives
    // 20.
    headless::rollWheel(-100);
    frame();
    EXPECT_EQ(data().distance, 0.0);
    headless::rollWheel(1);
    frame();
    EXPECT_EQ(data().distance, 20.0);
}

TEST_F(Running, RightButtonDragRotates) {
    const double yaw = data().viewAngles.y;
    headless::setCursor({10, 10});
    headless::pressKey(Key::MouseR);
    frame();  // only records the start
    EXPECT_EQ(data().viewAngles.y, yaw);
    headless::setCursor({110, 10});
    frame();
    // Yaw grows 0.01 per pixel of x from the recorded start: 100 pixels give 1.0.
    EXPECT_DOUBLE_EQ(data().viewAngles.y, yaw + 1.0);
    headless::setCursor({110, 10000});
    frame();
    // A 9990-pixel drag would give a pitch of 99.9; it is clamped to pi/2.
    EXPECT_EQ(data().viewAngles.x, halfPi);
    headless::releaseKey(Key::MouseR);
    frame();
    // The release keeps the dragged angles as the new base and ends the drag.
    EXPECT_EQ(data().baseViewAngles.x, halfPi);
    EXPECT_FALSE(data().dragStart);

    const Point3D before = data().viewAngles;
    headless::tapKey(Key::MouseR);  // never seen held
    frame();
    EXPECT_EQ(data().viewAngles, before);
    EXPECT_FALSE(data().dragStart);
}

// The preset comes before the drag in a frame: the drag goes on from the preset, with the same start point.
TEST_F(Running, PresetDuringADragRestartsItFromThePreset) {
    headless::setCursor({10, 10});
    headless::pressKey(Key::MouseR);
    frame();
    headless::setCursor({110, 40});
    frame();
    headless::tapKey(Key::F2);
    frame();
    EXPECT_DOUBLE_EQ(data().viewAngles.y, 1.0);  // 0 + 100 pixels x 0.01
    EXPECT_DOUBLE_EQ(data().viewAngles.x, 0.3);  // 0 + 30 pixels x 0.01
    EXPECT_EQ(data().baseViewAngles, (Point3D{0, 0, 0}));
    headless::setCursor({10, 10});
    frame();
    EXPECT_EQ(data().viewAngles, (Point3D{0, 0, 0}));
}

TEST_F(Running, PresetKeysLastOneWins) {
    // Both presets are seen in one frame; F3 is applied last, so its side view stands.
    headless::tapKey(Key::F1);
    headless::tapKey(Key::F3);
    frame();
    EXPECT_EQ(data().viewAngles.x, 0.0);
    EXPECT_EQ(data().viewAngles.y, -halfPi);
    EXPECT_EQ(data().baseViewAngles, data().viewAngles);
    headless::tapKey(Key::F1);
    frame();
    EXPECT_EQ(data().viewAngles.x, halfPi);
    EXPECT_EQ(data().viewAngles.y, 0.0);
}

TEST_F(Running, DropsGoByExtensionOneMessageEachInOrder) {
    // Only the extension "mqo", in any case, makes a model: documents under other names go the picture road.
    for (const char* name : {"a.MQO", "b.mqoz", "c.xmqo"}) writeFile(folder.path() / name, triangleDocument);
    // This name contains "mqo", but its extension is "png", so it is taken as a picture and fails
    // to decode.
    writeFile(folder.path() / "a.mqo.png", "not a picture");
    fs::create_directory(folder.path() / "folder.mqo.d");
    // Only a.MQO loads as a model; each of the other four drops opens a save dialog, as the count
    // below shows.
    headless::answerSaveDialog(path(folder.path() / "x.pptx"));
    headless::dropPaths({path(folder.path() / "a.MQO"), path(folder.path() / "a.mqo.png"),
                         path(folder.path() / "folder.mqo.d"), path(folder.path() / "b.mqoz"),
                         path(folder.path() / "c.xmqo")});
    frame();
    EXPECT_EQ(messages(), (std::vector<String>{u"読み込みしました", u"出力に失敗しました", u"出力に失敗しました",
                                                u"出力に失敗しました", u"出力に失敗しました"}));
    EXPECT_EQ(headless::saveDialogs().size(), 4u);
    ASSERT_EQ(data().lineGroups.size(), 1u);
    EXPECT_EQ(data().lineGroups[0].lines.size(), 3u);
    EXPECT_EQ(data().lineGroups[0].color, (Color32{255, 0, 0, 255}));
    // Loading a model sets the distance to 1500, as against the 1000 of the empty start.
    EXPECT_EQ(data().distance, 1500.0);

    // A failed load clears the loaded lines instead of keeping the previous model.
    headless::dropPaths({path(folder.path() / "missing.mqo")});
    frame();
    EXPECT_EQ(messages().back(), u"読み込みに失敗しました");
    EXPECT_TRUE(data().lineGroups.empty());
    const auto& printed = drawn().printed;
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), u"makeLines load error");
}

TEST_F(Running, PreviewDrawsGroupsBlackUntilUnchecked) {
    writeFile(folder.path() / "t.mqo", triangleDocument);
    headless::dropPaths({path(folder.path() / "t.mqo")});
    frame();
    const auto& black = drawn();
    ASSERT_EQ(black.segments.size(), 3u);
    EXPECT_EQ(black.segments[0].color, (Color32{0, 0, 0, 255}));
    EXPECT_EQ(black.segments[0].segment.end, (Point3D{100, 0, 0}));
    // cbForceCol starts checked, which draws every group in black; unchecked, each group takes its
    // material's colour.
    headless::setCheckBox(1, u"cbForceCol", 0, false);
    frame();
    EXPECT_EQ(drawn().segments[0].color, (Color32{255, 0, 0, 255}));
}

// The export takes the view, the wheel's distance, the field of view and the thickness as they are at the push.
TEST_F(Running, SaveButtonExportsTheViewAsSet) {
    writeFile(folder.path() / "t.mqo", triangleDocument);
    headless::dropPaths({path(folder.path() / "t.mqo")});
    frame();
    headless::tapKey(Key::F2);
    headless::rollWheel(-25);  // from 1500 to 1000
    headless::setSlider(1, u"slider_fovd", 40);
    headless::setSlider(1, u"slider_thickq", 7);
    headless::setCheckBox(1, u"cbForceCol", 0, false);
    frame();
    const fs::path out = folder.path() / "lines.pptx";
    headless::answerSaveDialog(path(out));
    // The save is answered before the press, since the dialog opens within the frame of the push.
    headless::pushButton(1, u"btSave");
    frame();
    EXPECT_EQ(messages().back(), u"出力しました");
    const auto& dialog = headless::saveDialogs().back();
    EXPECT_EQ(dialog.title, u"名前をつけて保存");
    ASSERT_EQ(dialog.filters.size(), 3u);
    EXPECT_EQ(dialog.filters[0].description, u"PowerPoint(*.pptx)");
    EXPECT_EQ(dialog.filters[2].pattern, u"*.*");

    const auto shapes = readSlideShapes(out);
    ASSERT_EQ(shapes.size(), 3u);
    // Thickness 7 quarter points is 7 x 3175 EMU, because 1 pt is 12700 EMU.
    for (const auto& s : shapes) {
        EXPECT_TRUE(s.connector);
        EXPECT_EQ(s.color, "FF0000");
        EXPECT_EQ(s.width, 7 * 3175);
    }
    // At 40 degrees xsf is 1.545456051826477 and ysf 2.7474775314331055: at depth 1000, (100, 0, 0) lands at
    // X 4572000 (1 + xsf / 10) = 5278582.51 and (0, 100, 0) at Y 2571750 (1 - ysf / 10) = 1865167.95.
    EXPECT_EQ(std::tie(shapes[0].x, shapes[0].y, shapes[0].cx, shapes[0].cy),
              std::tuple(4572000, 2571750, 706582, 0));
    // The second edge runs from (100, 0, 0) to (0, 100, 0): it spans 5278582 - 4572000 across and
    // 2571750 - 1865167 down.
    EXPECT_EQ(std::tie(shapes[1].x, shapes[1].y, shapes[1].cx, shapes[1].cy),
              std::tuple(4572000, 1865167, 706582, 706582));

    // No answer is queued this time, so the dialog returns nothing and the generic failure is
    // shown.
    headless::pushButton(1, u"btSave");  // cancelled
    frame();
    EXPECT_EQ(messages().back(), u"失敗しました");
}

// The template part that stopped an export is named below the message, for the dot and the line export alike; the
// next failure of another kind shows the message alone.
TEST_F(Running, AMissingTemplatePartIsNamedInTheMessage) {
    TemporaryFolder partial;
    fs::copy(builtTemplateParent() / "template", partial.path() / "template", fs::copy_options::recursive);
    // Removing app.xml from the copied template makes every export stop at that part.
    fs::remove(partial.path() / "template" / "docProps" / "app.xml");
    // This scope's working directory stands in for the fixture's, so the program reads the damaged
    // copy.
    WorkingDirectory there{partial.path()};
    const String missing = path(fs::absolute(partial.path()) / "template" / "docProps" / "app.xml");

    writeFile(folder.path() / "p.ppm", "P6\n1 1\n255\n\x10\x20\x30");
    writeFile(folder.path() / "t.mqo", triangleDocument);
    writeFile(folder.path() / "old.pptx", "previous");
    headless::answerSaveDialog(path(folder.path() / "old.pptx"));
    headless::dropPaths({path(folder.path() / "p.ppm"), path(folder.path() / "t.mqo")});
    frame();
    // The first answer was used by the picture dropped in the earlier frame; this one is for the
    // button.
    headless::answerSaveDialog(path(folder.path() / "old.pptx"));
    headless::pushButton(1, u"btSave");
    frame();
    headless::pushButton(1, u"btSave");  // cancelled
    frame();
    EXPECT_EQ(messages(), (std::vector<String>{u"出力に失敗しました\nテンプレートを読み込めません: " + missing,
                                                u"読み込みしました", u"失敗しました\nテンプレートを読み込めません: " + missing,
                                                u"失敗しました"}));
    // The failed exports leave the file they were given as it was.
    EXPECT_EQ(readFile(folder.path() / "old.pptx"), "previous");
}
