/*
 * Tests the URI-list encoding used for file drops, then drives a separate probe program through
 * the X11 driver and checks each effect by the lines the probe prints. ProbeWindow skips without a
 * display, starts the probe with the window title, waits for its "ready" line, finds the window by
 * that exact title, focuses it and waits for "focus". Each test then acts through the driver and
 * reads the probe's reports in order via next(), which drops stray "focus" lines.
 */
#include "tests/support/x11_driver.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/child_process.hpp"

using namespace tessaline::xdrive;
using namespace std::chrono_literals;

// Space becomes %20, a literal % becomes %25, and each UTF-8 byte of a non-ASCII character is
// encoded separately; every entry ends in CRLF, so an empty list yields an empty string.
TEST(UriList, PercentEncodesAllButUnreservedBytes) {
    EXPECT_EQ(uriList({"/tmp/a b/%x.png", "/d/日.mqo"}),
              "file:///tmp/a%20b/%25x.png\r\nfile:///d/%E6%97%A5.mqo\r\n");
    EXPECT_EQ(uriList({}), "");
}

class ProbeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so no driver or probe is created and the test body is
        // skipped.
        if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
        driver.emplace();
        probe.emplace(std::vector<std::string>{TESSALINE_SDL_PROBE, title});
        ASSERT_TRUE(probe->waitForLine("ready", patience));
        const auto w = driver->findWindow(title, patience);
        ASSERT_TRUE(w);
        window = *w;
        driver->focus(window);
        ASSERT_TRUE(probe->waitForLine("focus", patience));
    }

    // The probe's next line, skipping window-system chatter.
    std::string next() {
        // Focus reports can arrive at any moment, so they are skipped; a timeout returns
        // "<nothing>" so the comparison fails with a readable value instead of dereferencing an
        // empty optional.
        for (;;) {
            const auto line = probe->readLine(patience);
            if (!line) return "<nothing>";
            if (*line != "focus") return *line;
        }
    }

    // The non-ASCII character makes the title lookups and title() exercise UTF-8 handling.
    const std::string title = "x11 driver probe 窓";
    std::optional<X11Driver> driver;
    std::optional<ChildProcess> probe;
    WindowId window = 0;
};

TEST_F(ProbeWindow, FindsReadsAndGrabsTheWindow) {
    EXPECT_EQ(driver->title(window), title);
    // A zero timeout makes a single check; a prefix of the real title must not match.
    EXPECT_FALSE(driver->findWindow("x11 driver probe", 0ms)) << "titles match exactly";
    EXPECT_FALSE(driver->findDialog(title, 0ms)) << "a plain window is no dialog";
    const Geometry g = driver->geometry(window);
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 200);
    EXPECT_EQ(g.x, 40);
    EXPECT_EQ(g.y, 30);

    const Screenshot s = driver->grab(window);
    ASSERT_EQ(s.width, 320);
    ASSERT_EQ(s.height, 200);
    // The probe's window is expected to show a 10 by 10 square in one colour at the top-left
    // corner and another colour elsewhere, so these four pixels check both the grab's origin and
    // its full extent.
    EXPECT_EQ(s.at(0, 0), (Rgb{250, 10, 0}));
    EXPECT_EQ(s.at(9, 9), (Rgb{250, 10, 0}));
    EXPECT_EQ(s.at(10, 10), (Rgb{30, 120, 200}));
    EXPECT_EQ(s.at(319, 199), (Rgb{30, 120, 200}));

    // Window 0 carries no XdndAware property, so the drop must fail with DriverError within the
    // given 500 ms rather than hang.
    EXPECT_THROW(driver->dropFiles(WindowId(0), {"/tmp/x"}, 0, 0, 500ms), DriverError) << "no XdndAware";
    driver->key("Escape");
    EXPECT_TRUE(driver->waitClosed(window, patience));
}

TEST_F(ProbeWindow, SendsKeysTextAndPointer) {
    driver->key("F2");
    EXPECT_EQ(next(), "key F2");
    // Each character yields a key report then a text report; capitals and "!" are preceded by a
    // Left Shift report, and "!" arrives as the 1 key.
    driver->type("aZ!é");
    EXPECT_EQ(next(), "key A");
    EXPECT_EQ(next(), "text a");
    EXPECT_EQ(next(), "key Left Shift");
    EXPECT_EQ(next(), "key Z");
    EXPECT_EQ(next(), "text Z");
    EXPECT_EQ(next(), "key Left Shift");
    EXPECT_EQ(next(), "key 1");
    EXPECT_EQ(next(), "text !");
    // Typed through a spare key, which may stand for a key SDL knows and then comes as that key too; the spare keys
    // other tests on the display bound before stay bound.
    const auto nextText = [&] {
        std::string line;
        do line = next();
        while (line.rfind("key ", 0) == 0);
        return line;
    };
    EXPECT_EQ(nextText(), "text é");
    // A window that gets to the strokes only after the driver has moved on still finds the characters on the map.
    kill(probe->pid(), SIGSTOP);
    driver->type("ßé");
    driver->sync();
    kill(probe->pid(), SIGCONT);
    EXPECT_EQ(nextText(), "text ß");
    EXPECT_EQ(nextText(), "text é");

    driver->movePointer(window, 17, 23);
    driver->click(1);
    EXPECT_EQ(next(), "button 1 17 23");
    driver->click(3);
    EXPECT_EQ(next(), "button 3 17 23");
    // A positive scroll, towards the user, is reported by the probe as wheel -1, and a negative
    // one as wheel 1.
    driver->scroll(1);
    EXPECT_EQ(next(), "wheel -1");
    driver->scroll(-1);
    EXPECT_EQ(next(), "wheel 1");

    driver->key("Escape");
    EXPECT_EQ(next(), "key Escape");
    // Escape makes the probe exit, and status 0 means it saw nothing unexpected.
    EXPECT_EQ(probe->wait(patience), 0);
}

TEST_F(ProbeWindow, DropsFilesInOrder) {
    // The per-process directory and names with a space, a non-ASCII character, % and # exercise
    // the URI encoding end to end.
    const auto dir = std::filesystem::temp_directory_path() / ("xdrive-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::vector<std::string> paths = {(dir / "a picture.png").string(), (dir / "模型 100%.mqo").string(),
                                            (dir / "c#1.bmp").string()};
    for (const auto& p : paths) std::ofstream(p) << "x";

    driver->dropFiles(window, paths, 100, 80);
    // One drop line per file in the order given, then a single dropcomplete.
    for (const auto& p : paths) EXPECT_EQ(next(), "drop " + p);
    EXPECT_EQ(next(), "dropcomplete");

    driver->dropFiles(window, {paths[1]}, 5, 5);
    EXPECT_EQ(next(), "drop " + paths[1]) << "a second drag works the same";
    EXPECT_EQ(next(), "dropcomplete");
    std::filesystem::remove_all(dir);
}
