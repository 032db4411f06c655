// The program as a user meets it on the X display: files dropped on its window through XDND, the save dialogs
// answered by typing, F2 and the export button, every message box closed; the packages it wrote are read back.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/package_support.hpp"
#include "tests/slide_shapes.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/program_window.hpp"
#include "tests/support/x11_driver.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline::xdrive;
namespace fs = std::filesystem;

using program::background;
using program::windowTitle;
const std::string saveTitle = "名前をつけて保存";

struct Pixel {
    std::uint8_t r, g, b, a;
};

// 4 × 3, rows from the top. The white pixel is the key colour the program starts with, the clear one lies below
// its starting opacity floor of 128, so both are left out of the package.
const Pixel picture[3][4] = {
    {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}},
    {{18, 52, 86, 255}, {0, 0, 0, 255}, {255, 255, 0, 0}, {200, 100, 50, 200}},
    {{1, 2, 3, 255}, {255, 255, 254, 255}, {128, 128, 128, 128}, {9, 8, 7, 255}},
};

// Uncompressed 32-bit TGA.
std::string tga() {
    std::string b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 32, 0x28};
    for (const auto& row : picture)
        for (const Pixel& p : row) b += {char(p.b), char(p.g), char(p.r), char(p.a)};
    return b;
}

const std::string triangleDocument =
    "Metasequoia Document\r\nFormat Text Ver 1.1\r\n"
    "Material 1 {\r\n\t\"red\" col(1.000 0.000 0.000 1.000)\r\n}\r\n"
    "Object \"t\" {\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n\t\t100 0 0\r\n\t\t0 100 0\r\n\t}\r\n"
    "\tface 1 {\r\n\t\t3 V(0 1 2) M(0)\r\n\t}\r\n}\r\nEof\r\n";

std::string hex(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    char text[7];
    std::snprintf(text, sizeof text, "%02X%02X%02X", r, g, b);
    return text;
}

class User {
public:
    User(X11Driver& x, WindowId window) : x_(x), window_(window) {}

    // Types the path into the save dialog once it has drawn itself; returns where the dialog lay. The name entry
    // completes as it is typed and may swallow a Return, so the Return is repeated, each time once the dialog has
    // settled, until the dialog is gone.
    Geometry save(const fs::path& path) {
        const WindowId chooser = x_.focusDialog(saveTitle);
        if (!x_.waitSettled(chooser, patience)) throw DriverError("the save dialog never settled");
        const Geometry where = x_.geometry(chooser);
        x_.type(path.string());
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (!x_.waitSettled(chooser, patience)) break;
            x_.key("Return");
            if (x_.waitClosed(chooser, 10s)) return where;
        }
        if (x_.waitClosed(chooser, 0ms)) return where;
        throw DriverError("the save dialog did not take " + path.string());
    }

    // The program drops the keys and clicks that reach its window before it is back from a message box, so this
    // returns once the window draws new frames again.
    void closeMessageBox() {
        const WindowId box = x_.focusDialog(windowTitle);
        if (!x_.waitForPicture(box, patience, [](const Screenshot& s) { return s.hasDarkPixel(); }))
            throw DriverError("the message box showed no text");
        x_.key("Return");
        if (!x_.waitClosed(box, patience)) throw DriverError("the message box stayed open");
        if (!program::waitNewFrame(x_, window_, x_.grab(window_)))
            throw DriverError("no new frame after the message box");
    }

private:
    X11Driver& x_;
    WindowId window_;
};

// Where the line panel's export button lies in the window: the panel sits at (4, 4); below its title bar and
// padding come four rows (check box, FOV and its button, FOV slider, thickness) before the button's own row.
constexpr int buttonLeft = 4 + 8, buttonTop = 4 + 22 + 8 + 4 * (22 + 4), buttonHeight = 22;

TEST(ProgramEndToEnd, DroppedPictureAndModelBecomePackagesThroughTheRealWindow) {
    if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus under Xvfb for the chooser's settings
    TemporaryFolder folder;
    const fs::path picturePath = folder.path() / "dots.tga", modelPath = folder.path() / "triangle.mqo";
    const fs::path dotsPackage = folder.path() / "dots.pptx", linesPackage = folder.path() / "lines.pptx";
    writeFile(picturePath, tga());
    writeFile(modelPath, triangleDocument);

    // From a folder of the user's, without a template: the program finds the copy next to itself.
    ASSERT_FALSE(fs::exists(folder.path() / "template"));
    ChildProcess child({TESSALINE_PROGRAM}, folder.path().string());
    X11Driver x;
    const auto window = x.findWindow(windowTitle, patience);
    ASSERT_TRUE(window) << "no window titled " << windowTitle;
    User user(x, *window);
    ASSERT_TRUE(program::waitRunning(x, *window)) << "the window never showed the running scene";

    try {
        x.focus(*window);
        x.dropFiles(*window, {picturePath.string()}, 480, 300);
        user.save(dotsPackage);
        user.closeMessageBox();

        x.focus(*window);
        x.dropFiles(*window, {modelPath.string()}, 480, 300);
        user.closeMessageBox();

        x.focus(*window);
        x.key("F2");
        const Screenshot shot = x.grab(*window);
        const auto faceOf = [](const Screenshot& s) { return s.at(buttonLeft + 4, buttonTop + buttonHeight / 2); };
        const Rgb face = faceOf(shot);
        EXPECT_NE(face, background) << "no button where the export button should be";
        EXPECT_NE(face, (Rgb{255, 255, 255})) << "no button where the export button should be";
        // Hovered first, as a user's pointer would be, and held until the button shows it.
        const auto faceChanges = [&](Rgb from) {
            return x.waitForPicture(*window, patience, [&](const Screenshot& s) { return faceOf(s) != from; });
        };
        x.movePointer(*window, buttonLeft + 20, buttonTop + buttonHeight / 2);
        const auto hovered = faceChanges(face);
        if (!hovered) throw DriverError("the export button did not show the pointer over it");
        x.buttonDown(1);
        if (!faceChanges(faceOf(*hovered))) throw DriverError("the export button did not show it was held");
        x.buttonUp(1);
        user.save(linesPackage);
        user.closeMessageBox();

        x.movePointer(*window, 480, 300);  // off the button
        x.focus(*window);
        x.key("Escape");
    } catch (const DriverError& e) {
        ADD_FAILURE() << e.what();
    }
    const auto status = child.wait(patience);
    ASSERT_TRUE(status) << "still running long after Escape";
    EXPECT_EQ(*status, 0);

    ASSERT_TRUE(fs::exists(dotsPackage));
    std::map<std::pair<int, int>, std::string> squares;
    for (const SlideShape& s : readSlideShapes(dotsPackage)) {
        EXPECT_FALSE(s.connector);
        EXPECT_EQ(s.cx, 144000);
        EXPECT_EQ(s.cy, 144000);
        squares[{(s.x - 288000) / 144000, (s.y - 288000) / 144000}] = s.color;
    }
    std::map<std::pair<int, int>, std::string> expected;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const Pixel& p = picture[y][x];
            if (p.a >= 128 && !(p.r == 255 && p.g == 255 && p.b == 255)) expected[{x, y}] = hex(p.r, p.g, p.b);
        }
    EXPECT_EQ(expected.size(), 10u);
    EXPECT_EQ(squares, expected);

    ASSERT_TRUE(fs::exists(linesPackage));
    const auto lines = readSlideShapes(linesPackage);
    ASSERT_EQ(lines.size(), 3u);
    int horizontal = 0, vertical = 0;
    for (const SlideShape& s : lines) {
        EXPECT_TRUE(s.connector);
        EXPECT_EQ(s.color, "000000");
        EXPECT_EQ(s.width, 12700);
        horizontal += s.cy == 0;
        vertical += s.cx == 0;
    }
    // Seen from the front the triangle's edges along x and y stay level and upright.
    EXPECT_EQ(horizontal, 1);
    EXPECT_EQ(vertical, 1);
    EXPECT_EQ(folderNames(folder.path()),
              (std::set<std::string>{"dots.tga", "triangle.mqo", "dots.pptx", "lines.pptx"}));
}

// While the message box is up, the window has drawn itself again where the save dialog lay: wherever its empty
// preview showed the background before, it still does, except under the message box itself.
TEST(ProgramEndToEnd, NoGhostOfTheSaveDialogStaysWhileTheMessageBoxIsUp) {
    if (!X11Driver::displayAvailable()) GTEST_SKIP() << "no X display";
    setenv("GSETTINGS_BACKEND", "memory", 1);
    TemporaryFolder folder;
    writeFile(folder.path() / "dots.tga", tga());
    ChildProcess child({TESSALINE_PROGRAM}, folder.path().string());
    X11Driver x;
    const auto window = x.findWindow(windowTitle, patience);
    ASSERT_TRUE(window) << "no window titled " << windowTitle;
    User user(x, *window);
    const auto running = program::waitRunning(x, *window);
    ASSERT_TRUE(running) << "the window never showed the running scene";
    const Geometry main = x.geometry(*window);
    const Screenshot& before = *running;

    // The display panel (bottom left) counts frames, and its text may reach past its box from frame to frame.
    int panelLeft = before.width, panelTop = before.height;
    for (int y = before.height / 2; y < before.height; ++y)
        for (int x0 = 0; x0 < before.width / 2; ++x0)
            if (before.at(x0, y) != background) {
                panelTop = std::min(panelTop, y);
                panelLeft = std::min(panelLeft, x0);
            }
    int panelRight = 0;
    for (int y = panelTop; y < before.height; ++y)
        for (int x0 = 0; x0 < before.width / 2; ++x0)
            if (before.at(x0, y) != background) panelRight = std::max(panelRight, x0);
    const auto inDisplayPanel = [&](int x0, int y) {
        return x0 >= panelLeft - 8 && x0 <= panelRight + 8 && y >= panelTop - 8;
    };

    int stale = 0, checked = 0, covered = 0;
    try {
        x.focus(*window);
        x.dropFiles(*window, {(folder.path() / "dots.tga").string()}, 480, 300);
        const Geometry chooser = user.save(folder.path() / "dots.pptx");
        const WindowId box = x.focusDialog(windowTitle);
        const auto count = [&](const Screenshot& after) {
            const Geometry b = x.geometry(box);
            stale = checked = covered = 0;
            for (int y = 0; y < after.height; ++y) {
                for (int x0 = 0; x0 < after.width; ++x0) {
                    const int rx = main.x + x0, ry = main.y + y;
                    if (rx >= b.x && rx < b.x + b.width && ry >= b.y && ry < b.y + b.height) continue;
                    if (before.at(x0, y) != background || inDisplayPanel(x0, y)) continue;
                    ++checked;
                    covered += rx >= chooser.x && rx < chooser.x + chooser.width && ry >= chooser.y &&
                               ry < chooser.y + chooser.height;
                    stale += after.at(x0, y) != before.at(x0, y);
                }
            }
            return stale == 0;
        };
        // The window draws itself again while the box is up; a ghost is what stays however long we look.
        x.waitForPicture(*window, patience, count);
        user.closeMessageBox();
        x.focus(*window);
        x.key("Escape");
    } catch (const DriverError& e) {
        ADD_FAILURE() << e.what();
    }
    EXPECT_GT(covered, 10000) << "the save dialog did not lie over the window: nothing to check";
    EXPECT_GT(checked, 100000);
    EXPECT_EQ(stale, 0) << "pixels of the preview's background not drawn again";
    EXPECT_EQ(child.wait(patience), 0);
}

}  // namespace
