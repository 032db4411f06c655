/*
 * Tests the GUI widgets and the headless shell. Slider values round and clamp to the slider's
 * range. Checkboxes and radio buttons ignore indices outside their items. A widget found in a
 * panel keeps its address as more widgets are added. In a headless session, injected pushes, keys,
 * wheel steps and dropped paths become visible only after the next System::Update. Once the window
 * is closed, updates fail and frames stop counting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kit/shell/gui.hpp"
#include "kit/shell/headless/headless.hpp"
#include "kit/shell/input.hpp"
#include "kit/shell/system.hpp"

namespace {

using namespace s3d;

TEST(Slider, RoundsHalvesAwayFromZeroAndClampsToItsRange) {
    struct Case {
        double set, value;
        std::int32_t rounded;
    };
    // NaN lands on the minimum, -10. Values outside the range clamp to -10 or 90. Halves round
    // away from zero: 4.5 gives 5 and -2.5 gives -3.
    const Case cases[] = {
        {4.5, 4.5, 5}, {4.49, 4.49, 4}, {-2.5, -2.5, -3}, {30.0, 30.0, 30},
        {-100.0, -10.0, -10}, {1e9, 90.0, 90}, {NAN, -10.0, -10},
    };
    for (const Case& c : cases) {
        GUISlider slider = createSlider(100, -10.0, 90.0, 0.0);
        setSliderValue(slider, c.set);
        EXPECT_EQ(slider.value, c.value) << c.set;
        EXPECT_EQ(sliderValueInt(slider), c.rounded) << c.set;
    }
    // The start value is clamped too: 99 exceeds the maximum of 20.
    EXPECT_EQ(createSlider(80, 1.0, 20.0, 99.0).value, 20.0);
}

TEST(Widgets, IgnoreIndicesOutsideTheirItems) {
    // Indices 5 and -1 lie outside the two items and are dropped, so only index 1 reads checked.
    const GUICheckBox boxes = createCheckBoxes({u"a", u"b"}, {1, 5, -1});
    EXPECT_FALSE(checkBoxChecked(boxes, 0));
    EXPECT_TRUE(checkBoxChecked(boxes, 1));
    EXPECT_FALSE(checkBoxChecked(boxes, 2));
    EXPECT_FALSE(radioSelection(createRadioButtons({u"a"}, 3)));
}

TEST(Panel, AWidgetFoundOnceStaysWhereItIsAsMoreAreAdded) {
    headless::Session session;
    GUI panel = createPanel();
    addNamedWidget(panel, u"first", createSlider(100, 0.0, 10.0, 3.0));
    GUISlider& slider = *findSlider(panel, u"first");
    for (int i = 0; i < 1000; ++i) addWidget(panel, createText(u"more"));
    // The address is unchanged after 1000 further additions, so a reference held across addWidget
    // stays usable.
    EXPECT_EQ(&slider, findSlider(panel, u"first"));
    setSliderValue(slider, 7.0);
    EXPECT_EQ(sliderValueInt(*findSlider(panel, u"first")), 7);
}

// Each test gets its own session, so no input or frame count carries over between tests.
class Headless : public ::testing::Test {
protected:
    headless::Session session;
};

TEST_F(Headless, AButtonReadsPushedInExactlyOneFrame) {
    GUI panel = createPanel();
    addNamedWidget(panel, u"go", createButton(u"Go"));
    EXPECT_FALSE(headless::pushButton(0, u"missing"));
    // The push is only queued here: it reads as pushed for the one update that follows and is
    // cleared by the next.
    ASSERT_TRUE(headless::pushButton(0, u"go"));
    EXPECT_FALSE(buttonPushed(*findButton(panel, u"go")));
    ASSERT_TRUE(System::Update());
    EXPECT_TRUE(buttonPushed(*findButton(panel, u"go")));
    ASSERT_TRUE(System::Update());
    EXPECT_FALSE(buttonPushed(*findButton(panel, u"go")));
    findButton(panel, u"go")->enabled = false;
    // A disabled button refuses the push.
    EXPECT_FALSE(headless::pushButton(0, u"go"));
}

TEST_F(Headless, KeysWheelAndDropsReachTheNextSnapshot) {
    struct Frame {
        std::function<void()> user;
        bool down, held;
        std::int32_t wheel;
    };
    const Frame frames[] = {
        {[] { headless::pressKey(Key::MouseR); headless::rollWheel(2); headless::rollWheel(-1); }, true, true, 1},
        {[] {}, false, true, 0},
        {[] { headless::releaseKey(Key::MouseR); }, false, false, 0},
        {[] { headless::tapKey(Key::MouseR); }, true, false, 0},
    };
    // The wheel steps add up: 2 and -1 give 1. tapKey reports the key down without it being held.
    for (std::size_t i = 0; i < std::size(frames); ++i) {
        frames[i].user();
        ASSERT_TRUE(System::Update());
        EXPECT_EQ(keyDown(Key::MouseR), frames[i].down) << i;
        EXPECT_EQ(keyHeld(Key::MouseR), frames[i].held) << i;
        EXPECT_EQ(wheelSteps(), frames[i].wheel) << i;
        EXPECT_FALSE(keyDown(Key::F1));
    }
    headless::dropPaths({u"/tmp/a.mqo", u"/tmp/b.png"});
    EXPECT_FALSE(hasDroppedPaths());
    ASSERT_TRUE(System::Update());
    ASSERT_TRUE(hasDroppedPaths());
    EXPECT_EQ(takeDroppedPaths(), (Array<String>{u"/tmp/a.mqo", u"/tmp/b.png"}));
    EXPECT_FALSE(hasDroppedPaths());
}

TEST_F(Headless, CountsFramesPerSecondOverWholeSeconds) {
    // The 80 updates of step 25 span 2000 clock units. A count of 40 per second means each second
    // is 1000 of those units.
    headless::setClockStepPerUpdate(25);
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(System::Update());
    EXPECT_EQ(frameCount(), 80u);
    EXPECT_EQ(framesPerSecond(), 40);
    headless::closeWindow();
    // Every update after the close returns false without counting a frame.
    EXPECT_FALSE(System::Update());
    EXPECT_FALSE(System::Update());
    EXPECT_EQ(frameCount(), 80u);
}

}  // namespace
