/*
 * Runs one scene at a time with a timed fade-in. SceneManager keeps a factory for each scene name,
 * and each factory makes a scene that points back at the manager and shares its single DataT.
 * updateFrame starts the first registered scene when none is current, then updateWithFade moves it
 * from fading in to running by the stopwatch. drawFrame renders whichever phase the scene is in.
 * Each frame must call updateFrame before drawFrame, since drawing does nothing until a scene
 * exists.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "kit/core/color.hpp"
#include "kit/shell/graphics.hpp"
#include "kit/core/string.hpp"
#include "kit/shell/system.hpp"
#include "kit/core/types.hpp"

namespace ham {

template <class State, class DataT>
class SceneManager;

template <class State, class DataT>
class SceneBase : s3d::Uncopyable {
public:
    using Manager = SceneManager<State, DataT>;

    virtual ~SceneBase() = default;
    virtual void setUp() {}
    virtual void stepFadingIn(double) {}
    virtual void step() {}
    virtual void stepFadingOut(double) {}
    virtual void render() {}
    // The fade-in overlay alpha is 1 - t: at t = 0.25 the scene is drawn under fadeColor at alpha
    // 0.75.
    virtual void renderFadingIn(double t) { renderWithOverlay(1.0 - t); }
    virtual void renderFadingOut(double t) { renderWithOverlay(t); }

    std::shared_ptr<DataT> data;
    Manager* director = nullptr;

private:
    // This reads director, so a scene must come from the manager's factory before either fading
    // render runs.
    void renderWithOverlay(double alpha) {
        render();
        s3d::ColorRGBA color = director->fadeColor;
        color.a = alpha;
        s3d::fillRect(s3d::windowClientRect(), s3d::toColor32(color));
    }
};

// Milliseconds on the kit's 32-bit clock; the difference is taken modulo 2^32, so a wrap does not disturb it.
struct FadeStopwatch {
    std::uint32_t startMs = 0;
    bool started = false;

    std::int32_t elapsedMs() const {
        // The unsigned subtraction wraps: a start of 0xFFFFFF00 and a reading of 0x100 give 0x200,
        // that is 512 ms.
        return started ? static_cast<std::int32_t>(s3d::timeGetTime() - startMs) : 0;
    }
    void restart() {
        startMs = s3d::timeGetTime();
        started = true;
    }
    void stop() { started = false; }
};

// Makes the first registered scene on the first update, fades it in from black and then runs it every frame.
template <class State, class DataT>
class SceneManager : s3d::Uncopyable {
public:
    using Scene = SceneBase<State, DataT>;
    using Factory = std::function<std::shared_ptr<Scene>()>;
    enum class SceneState { noScene, fadingIn, running };

    SceneManager() : data(std::make_shared<DataT>()) {}

    template <class S>
    bool addScene(const State& name) {
        // A name already registered keeps its first factory, and the call returns false.
        if (factories.contains(name)) return false;
        factories.emplace(name, [this] {
            auto scene = std::make_shared<S>();
            scene->director = this;
            scene->data = data;
            return std::shared_ptr<Scene>(std::move(scene));
        });
        if (!firstSceneName) firstSceneName = name;
        return true;
    }

    bool startScene(const State& name) {
        if (currentScene) return false;
        const auto it = factories.find(name);
        if (it == factories.end()) return false;
        currentScene = it->second();
        // setUp runs before the stopwatch restarts, so its time is not counted in the fade.
        currentScene->setUp();
        state = SceneState::fadingIn;
        stopwatch.restart();
        return true;
    }

    bool updateFrame() {
        if (!currentScene) {
            // With no scene registered, the loop keeps running and draws nothing.
            if (!firstSceneName) return true;
            if (!startScene(*firstSceneName)) return false;
        }
        return updateWithFade();
    }

    bool updateWithFade() {
        const std::int32_t elapsed = stopwatch.elapsedMs();
        // Switching in the same update means the frame that reaches fadeMs calls step, not
        // stepFadingIn, so the fraction passed to stepFadingIn stays below 1.
        if (state == SceneState::fadingIn && elapsed >= fadeMs) {
            stopwatch.stop();
            state = SceneState::running;
        }
        if (state == SceneState::fadingIn) {
            currentScene->stepFadingIn(double(elapsed) / double(fadeMs));
        } else if (state == SceneState::running) {
            currentScene->step();
        }
        return true;
    }

    void drawFrame() {
        if (!currentScene) return;
        if (state == SceneState::running) currentScene->render();
        if (state == SceneState::fadingIn) currentScene->renderFadingIn(double(stopwatch.elapsedMs()) / double(fadeMs));
    }

    // Released in reverse order: the scene before the data it shares.
    std::map<State, Factory> factories;
    std::shared_ptr<DataT> data;
    std::shared_ptr<Scene> currentScene;
    s3d::Optional<State> firstSceneName;
    SceneState state = SceneState::noScene;
    FadeStopwatch stopwatch;
    std::int32_t fadeMs = 1000;
    s3d::ColorRGBA fadeColor{0.0, 0.0, 0.0, 1.0};
};

// The frame loop: the kit's update, then the director's update and draw, until the window closes.
template <class State, class DataT, class FirstScene>
void runScenes(const State& firstName) {
    SceneManager<State, DataT> director;
    director.template addScene<FirstScene>(firstName);
    while (s3d::System::Update()) {
        if (!director.updateFrame()) break;
        director.drawFrame();
    }
}

}  // namespace ham
