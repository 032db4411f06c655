// The program itself on the X display (Xvfb under tools/with-display): its window, panels and exit on Escape.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>

#include "tests/package_support.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program_window.hpp"
#include "tests/support/x11_driver.hpp"

namespace {

using tessaline::xdrive::ChildProcess;
using tessaline::xdrive::patience;
using tessaline::xdrive::Rgb;
using tessaline::xdrive::Screenshot;
using tessaline::xdrive::X11Driver;
using tessaline::xdrive::program::background;
using tessaline::xdrive::program::windowTitle;

// Columns, left to right, where dark (text) pixels occur in the rows [top, bottom) between left and right.
std::pair<int, int> darkExtent(const Screenshot& shot, int left, int right, int top, int bottom) {
    int first = -1, last = -1;
    for (int x = left; x < right; ++x) {
        for (int y = top; y < bottom; ++y) {
            const Rgb p = shot.at(x, y);
            if (p.r < 96 && p.g < 96 && p.b < 96) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return {first, last};
}

TEST(ProgramWindow, OpensWithThreeJapanesePanelsAndEndsOnEscape) {
    if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
    ChildProcess program({TESSALINE_PROGRAM}, TESSALINE_SOURCE_DIR);
    X11Driver x;
    const auto window = x.findWindow(windowTitle, patience);
    ASSERT_TRUE(window) << "no window titled " << windowTitle;

    const auto running = tessaline::xdrive::program::waitRunning(x, *window);
    ASSERT_TRUE(running) << "the window never showed the running scene";

    EXPECT_EQ(x.title(*window), windowTitle);
    const auto geometry = x.geometry(*window);
    ASSERT_EQ(geometry.width, 960);
    ASSERT_EQ(geometry.height, 540);
    const Screenshot& shot = *running;
    ASSERT_EQ(shot.width, 960);

    // The preview is empty: background wherever no panel lies, right into the corners the panels leave free.
    for (auto [px, py] : {std::pair{480, 270}, {480, 20}, {950, 530}, {957, 30}, {10, 537}}) {
        EXPECT_EQ(shot.at(px, py), background) << px << "," << py;
    }
    // The panels end 4 pixels inside the right (dot panel) and bottom (display panel) edges, as measured before
    // they were first drawn.
    EXPECT_NE(shot.at(955, 30), background);
    EXPECT_NE(shot.at(10, 535), background);
    EXPECT_NE(shot.at(5, 5), background);

    // Each title bar holds a Japanese caption of 7 or 8 full-width characters: wider than missing-glyph marks.
    struct Caption {
        const char* panel;
        int left, right, top;
    };
    const Caption captions[] = {
        {"line (top left)", 4, 400, 5},
        {"dot (top right)", 560, 956, 5},
    };
    for (const Caption& c : captions) {
        const auto [first, last] = darkExtent(shot, c.left, c.right, c.top, c.top + 18);
        EXPECT_GE(last - first, 7 * 13) << c.panel;
    }
    int displayTop = 535;
    while (displayTop > 300 && shot.at(10, displayTop - 1) != background) --displayTop;
    const auto [first, last] = darkExtent(shot, 4, 400, displayTop + 1, displayTop + 19);
    EXPECT_GE(last - first, 6 * 13) << "display (bottom left)";

    // How soon it ends is measured by bench/window_smoke.
    x.focus(*window);
    x.key("Escape");
    const auto status = program.wait(patience);
    ASSERT_TRUE(status) << "still running long after Escape";
    EXPECT_EQ(*status, 0);
}

// The program moves to its own folder only when started with exactly one argument naming something that exists.
TEST(ProgramWindow, WorksFromItsOwnFolderWhenGivenOneExistingPath) {
    if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
    namespace fs = std::filesystem;
    const fs::path program = TESSALINE_PROGRAM;
    const fs::path start = TESSALINE_SOURCE_DIR;
    struct Case {
        std::vector<std::string> args;
        fs::path cwd;
    };
    const Case cases[] = {
        {{}, start},
        {{"README.md"}, program.parent_path()},
        {{"tools"}, program.parent_path()},
        {{"no-such-file"}, start},
        {{"README.md", "tools"}, start},
    };
    X11Driver x;
    for (const Case& c : cases) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, start.c_str());
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto window = x.findWindow(windowTitle, patience);
        std::error_code ec;
        const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        kill(pid, SIGTERM);  // a quit request, as from the window manager
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(window) << argv.size();
        EXPECT_EQ(fs::weakly_canonical(cwd), fs::weakly_canonical(c.cwd)) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(x.waitClosed(*window, patience));
    }
}

// With no display to show the window on, one line says why and the program ends at once with a failure, rather
// than running unseen on SDL's offscreen driver.
TEST(ProgramWindow, WithoutADisplayEndsAtOnceSayingWhy) {
    const struct {
        const char* environment;
        const char* reason;
    } cases[] = {
        {"", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"SDL_VIDEODRIVER=offscreen", "the \"offscreen\" video driver shows no window"},
        {"SDL_VIDEODRIVER=dummy", "the \"dummy\" video driver shows no window"},
        {"DISPLAY=:9876", "DISPLAY=:9876"},
    };
    // Ending by itself, rather than being ended by `timeout`, is what counts; how soon depends on the machine's load.
    for (const auto& c : cases) {
        const CommandResult run = runCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + c.environment +
                                             " timeout 10 " + shellQuote(TESSALINE_PROGRAM) + " </dev/null");
        EXPECT_NE(run.status, 0) << c.environment;
        EXPECT_NE(run.status, 124) << c.environment << ": still running after 10 s";
        EXPECT_EQ(run.output.rfind("tessaline: cannot open the display", 0), 0u) << run.output;
        EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    }
}

}  // namespace
