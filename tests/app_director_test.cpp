/*
 * Tests SceneDirector and ham::runScenes under the headless shell. ProbeScene logs each call the
 * director makes to a scene into the global events list, tagged with the headless update count, so
 * a test can compare the whole order of calls with an expected list. The Director fixture empties
 * that list and keeps a headless session for the test; the clock is set directly or advanced per
 * update, and update hooks close the window to end runScenes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/data.hpp"
#include "app/main_scene.hpp"
#include "kit/shell/headless/headless.hpp"
#include "kit/shell/system.hpp"

namespace {

using namespace s3d;

// Everything the director does to a scene, in order, with the update it happened in.
std::vector<std::string> events;

// The tag after @ is headless::updateCount() at the moment of the call, so calls made before any
// System::Update read @0.
void record(const std::string& event) { events.push_back(event + "@" + std::to_string(headless::updateCount())); }

// Overrides every scene hook and the destructor, so each lifecycle step leaves exactly one entry.
class ProbeScene : public ham::SceneBase<String, Data> {
public:
    ~ProbeScene() override { record("destroyed"); }
    // Records whether the window is already shown when setUp runs.
    void setUp() override { record(headless::windowShown() ? "setUp(shown)" : "setUp(hidden)"); }
    void stepFadingIn(double t) override { record("stepFadingIn " + std::to_string(t)); }
    void step() override { record("step"); }
    void render() override { record("render"); }
};

class Director : public ::testing::Test {
protected:
    // events is global and outlives each test, so it is emptied first.
    void SetUp() override { events.clear(); }
    headless::Session session;
};

TEST(SceneData, StartsFromItsDefaults) {
    const Data data;
    EXPECT_EQ(data.baseViewAngles, (Point3D{0.5236, -1.0471963267948965, 0.0}));
    EXPECT_EQ(data.viewAngles, data.baseViewAngles);
    EXPECT_EQ(data.distance, 1000.0);
    EXPECT_EQ(data.lookAt, (Point3D{0.0, 0.0, 0.0}));
    EXPECT_TRUE(data.guis.empty());
    EXPECT_TRUE(data.lineGroups.empty());
    EXPECT_FALSE(data.dragStart);
}

// A repeated name is refused and the first registration kept; registering creates no scene, so
// nothing is logged.
TEST_F(Director, RegistersEachNameOnce) {
    SceneDirector director;
    EXPECT_TRUE(director.addScene<ProbeScene>(u"MainScene"));
    EXPECT_FALSE(director.addScene<ProbeScene>(u"MainScene"));
    EXPECT_TRUE(director.addScene<ProbeScene>(u"Other"));
    EXPECT_EQ(director.factories.size(), 2u);
    EXPECT_EQ(director.firstSceneName, u"MainScene");
    EXPECT_FALSE(director.currentScene);
    EXPECT_TRUE(events.empty());
}

// With no scene registered updateFrame still reports true and draws nothing, and starting an
// unknown name fails without leaving a current scene.
TEST_F(Director, WithoutScenesUpdatesAndDrawsNothing) {
    SceneDirector director;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(System::Update());
        EXPECT_TRUE(director.updateFrame());
        director.drawFrame();
    }
    EXPECT_FALSE(director.startScene(u"MainScene"));
    EXPECT_FALSE(director.currentScene);
    ASSERT_TRUE(System::Update());
    EXPECT_TRUE(headless::lastFrame().rects.empty());
}

// At update 3 the stopwatch has run 1000 ms, which ends the fade, so step replaces stepFadingIn;
// the hook closes the window at update 4 and the scene is destroyed then, with no further render.
TEST_F(Director, SetsUpOnceInTheFirstTurnAfterItsUpdate) {
    headless::setClockStepPerUpdate(500);
    headless::setUpdateHook([] {
        if (headless::updateCount() == 4) headless::closeWindow();
    });
    ham::runScenes<String, Data, ProbeScene>(u"MainScene");
    // The clock reads 500, 1000, 1500 at the updates; the stopwatch starts at 500, after setUp.
    const std::vector<std::string> expected = {
        "setUp(shown)@1",         "stepFadingIn 0.000000@1", "render@1", "stepFadingIn 0.500000@2", "render@2",
        "step@3",                 "render@3",                "destroyed@4",
    };
    EXPECT_EQ(events, expected);
}

// The table matches 255 × (1 − t) rounded to nearest: 0.25 gives 191.25, so 191; 0.5 gives 127.5,
// so 128; t of 1 or more gives 0. Each case draws its own frame with one black rect over the
// client area.
TEST_F(Director, FadeOverlayAlphaFallsWithProgress) {
    SceneDirector director;
    director.addScene<ProbeScene>(u"MainScene");
    ASSERT_TRUE(director.startScene(u"MainScene"));
    const std::pair<double, std::uint8_t> cases[] = {{0.0, 255}, {0.25, 191}, {0.5, 128}, {0.75, 64},
                                                     {0.999, 0}, {1.0, 0},    {1.5, 0}};
    for (const auto& [t, alpha] : cases) {
        director.currentScene->renderFadingIn(t);
        ASSERT_TRUE(System::Update());
        const auto& rects = headless::lastFrame().rects;
        ASSERT_EQ(rects.size(), 1u) << t;
        EXPECT_EQ(rects[0].rect, windowClientRect()) << t;
        EXPECT_EQ(rects[0].color, (Color32{0, 0, 0, alpha})) << t;
    }
}

// No System::Update runs before the first two updateFrame calls, so their events carry @0.
TEST_F(Director, FadeEndsAtOneSecondAndThatFrameRendersOnly) {
    SceneDirector director;
    director.addScene<ProbeScene>(u"MainScene");
    headless::setClock(5000);
    ASSERT_TRUE(director.updateFrame());  // starts the scene, t = 0

    headless::setClock(5999);
    events.clear();
    ASSERT_TRUE(director.updateFrame());
    director.drawFrame();
    EXPECT_EQ(events, (std::vector<std::string>{"stepFadingIn 0.999000@0", "render@0"}));
    ASSERT_TRUE(System::Update());
    EXPECT_EQ(headless::lastFrame().rects.size(), 1u);

    // At exactly 1000 ms the fade is over: that frame steps and renders at once, the stopwatch
    // stops and no overlay rect is drawn.
    headless::setClock(6000);
    events.clear();
    ASSERT_TRUE(director.updateFrame());
    director.drawFrame();
    EXPECT_EQ(events, (std::vector<std::string>{"step@1", "render@1"}));
    EXPECT_EQ(director.state, SceneDirector::SceneState::running);
    EXPECT_FALSE(director.stopwatch.started);
    ASSERT_TRUE(System::Update());
    EXPECT_TRUE(headless::lastFrame().rects.empty());
}

// The clock is 32-bit: from 2^32 − 256 to 256 is 256 ms up to the wrap plus 256 after it, 512 ms,
// read as fade progress 0.512.
TEST_F(Director, StopwatchSurvivesTheClockWrapping) {
    SceneDirector director;
    director.addScene<ProbeScene>(u"MainScene");
    headless::setClock(0xFFFFFFFFu - 255u);
    ASSERT_TRUE(director.updateFrame());
    headless::setClock(256);
    EXPECT_EQ(director.stopwatch.elapsedMs(), 512);
    events.clear();
    director.updateFrame();
    EXPECT_EQ(events, (std::vector<std::string>{"stepFadingIn 0.512000@0"}));
}

// With 100 ms per update and the window closed at update 3, the fade has run at most 200 ms, so
// the scene is destroyed without ever stepping; the expired weak pointer shows that nothing still
// owns the data it watched.
TEST_F(Director, ClosingDuringTheFadeDestroysASceneThatNeverStepped) {
    std::weak_ptr<Data> data;
    headless::setClockStepPerUpdate(100);
    headless::setUpdateHook([] {
        if (headless::updateCount() == 3) headless::closeWindow();
    });
    class Watched : public ProbeScene {
    public:
        void setUp() override {
            ProbeScene::setUp();
            watched() = data;
        }
        // A function-local static, since a local class cannot use the test function's local
        // variables.
        static std::weak_ptr<Data>& watched() {
            static std::weak_ptr<Data> w;
            return w;
        }
    };
    ham::runScenes<String, Data, Watched>(u"MainScene");
    data = Watched::watched();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("setUp"); }), 1);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("step@"); }), 0);
    EXPECT_EQ(events.back(), "destroyed@3");
    EXPECT_TRUE(data.expired());
}

}  // namespace
