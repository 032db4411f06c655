// Drives windows by hand through the X11 driver, for debugging window tests.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/x11_driver.hpp"

using namespace tessaline::xdrive;

namespace {

// Prints the command summary to stderr and returns 2, which main and run pass on as the exit
// status for a missing or unknown command or a wrong argument count, apart from 1 for timeouts and
// errors.
int usage() {
    std::fprintf(stderr,
                 "usage: tessaline_xdrive COMMAND ...\n"
                 "  list                          every titled window: id, viewable, title\n"
                 "  wait-window TITLE [MS]        wait for a viewable window; prints its id and geometry\n"
                 "  wait-dialog TITLE [MS]        the same for a dialog window\n"
                 "  wait-closed WIN [MS]          wait until the window is gone or unmapped\n"
                 "  title WIN | geometry WIN      WIN is a window id (0x... or decimal) or an exact title\n"
                 "  screenshot WIN OUT.ppm        the client area as a binary PPM\n"
                 "  focus WIN\n"
                 "  key NAME...                   keysym names: Return Escape F2 a\n"
                 "  keydown NAME | keyup NAME\n"
                 "  type TEXT                     UTF-8 text, key by key\n"
                 "  move X Y | move -w WIN X Y    pointer, on the root or in a window's client area\n"
                 "  click X Y [BUTTON] | click -w WIN X Y [BUTTON]\n"
                 "  down BUTTON | up BUTTON\n"
                 "  scroll N                      wheel notches, positive towards the user\n"
                 "  drop WIN FILE...              drop files with XDND at the client area's centre\n"
                 "  sleep MS\n");
    return 2;
}

// Base 0 accepts 0x-prefixed hex, leading-zero octal and decimal; the whole string must be
// consumed, so "0x1a00003" is an id while "12 a" is taken as a title. The empty check matters
// because strtoull on "" leaves end on the terminator.
bool isNumber(const std::string& s) {
    if (s.empty()) return false;
    char* end = nullptr;
    std::strtoull(s.c_str(), &end, 0);
    return *end == '\0';
}

// A numeric target is used as an id as is, without checking that such a window exists; anything
// else must match a viewable window's title exactly within 5000 ms, or DriverError reaches main
// and exits with 1.
WindowId window(X11Driver& d, const std::string& target) {
    if (isNumber(target)) return std::strtoull(target.c_str(), nullptr, 0);
    if (auto w = d.findWindow(target, Timeout(5000))) return *w;
    throw DriverError("no viewable window titled \"" + target + "\"");
}

void printWindow(X11Driver& d, WindowId w) {
    const Geometry g = d.geometry(w);
    // Prints the id in hex, then size and position, e.g. "0x1a00003 320x200+40+30".
    std::printf("0x%llx %dx%d+%d+%d\n", static_cast<unsigned long long>(w), g.width, g.height, g.x, g.y);
}

// a[0] is the command; each branch also checks the argument count, and a mismatch falls through to
// usage. Returns 0 on success and 1 on a timeout.
int run(const std::vector<std::string>& a) {
    X11Driver d;
    const std::string& cmd = a[0];
    // Reads an optional millisecond count at index i, else the fallback: "wait-window Foo 3000"
    // waits 3000 ms, "wait-window Foo" 10000 ms. A non-numeric value makes stoi throw, which main
    // reports.
    const auto ms = [&](std::size_t i, int fallback) { return Timeout(a.size() > i ? std::stoi(a[i]) : fallback); };
    if (cmd == "list") {
        for (const auto& w : d.listWindows())
            std::printf("0x%llx %s %s\n", static_cast<unsigned long long>(w.id), w.viewable ? "viewable" : "hidden",
                        w.title.c_str());
    } else if ((cmd == "wait-window" || cmd == "wait-dialog") && a.size() >= 2) {
        // An empty result means nothing matched before the timeout.
        const auto w = cmd == "wait-window" ? d.findWindow(a[1], ms(2, 10000)) : d.findDialog(a[1], ms(2, 10000));
        if (!w) {
            std::fprintf(stderr, "timed out\n");
            return 1;
        }
        printWindow(d, *w);
    } else if (cmd == "wait-closed" && a.size() >= 2) {
        if (!d.waitClosed(window(d, a[1]), ms(2, 10000))) {
            std::fprintf(stderr, "timed out\n");
            return 1;
        }
    } else if (cmd == "title" && a.size() == 2) {
        std::printf("%s\n", d.title(window(d, a[1])).c_str());
    } else if (cmd == "geometry" && a.size() == 2) {
        printWindow(d, window(d, a[1]));
    } else if (cmd == "screenshot" && a.size() == 3) {
        // writePpm reports failure by returning false, turned into an error here so it exits with
        // 1.
        if (!d.grab(window(d, a[1])).writePpm(a[2])) throw DriverError("cannot write " + a[2]);
    } else if (cmd == "focus" && a.size() == 2) {
        d.focus(window(d, a[1]));
    } else if (cmd == "key" && a.size() >= 2) {
        for (std::size_t i = 1; i < a.size(); ++i) d.key(a[i]);
    } else if (cmd == "keydown" && a.size() == 2) {
        d.keyDown(a[1]);
    } else if (cmd == "keyup" && a.size() == 2) {
        d.keyUp(a[1]);
    } else if (cmd == "type" && a.size() == 2) {
        d.type(a[1]);
    } else if ((cmd == "move" || cmd == "click") && a.size() >= 3) {
        // i marks where the optional button sits: after "-w WIN X Y" it is a[5], after "X Y" it is
        // a[3]. So "click -w 0x400001 10 20 3" presses button 3 at 10,20 in that window's client
        // area, and a missing button means 1.
        std::size_t i = 1;
        if (a[1] == "-w" && a.size() >= 5) {
            d.movePointer(window(d, a[2]), std::stoi(a[3]), std::stoi(a[4]));
            i = 5;
        } else {
            d.movePointer(std::stoi(a[1]), std::stoi(a[2]));
            i = 3;
        }
        if (cmd == "click") d.click(a.size() > i ? std::stoi(a[i]) : 1);
    } else if ((cmd == "down" || cmd == "up") && a.size() == 2) {
        cmd == "down" ? d.buttonDown(std::stoi(a[1])) : d.buttonUp(std::stoi(a[1]));
    } else if (cmd == "scroll" && a.size() == 2) {
        d.scroll(std::stoi(a[1]));
    } else if (cmd == "drop" && a.size() >= 3) {
        const WindowId w = window(d, a[1]);
        const Geometry g = d.geometry(w);
        // Integer halving of the client size picks the centre: a 320x200 window gets the drop at
        // 160,100. Every argument after the window is passed on as a file.
        d.dropFiles(w, {a.begin() + 2, a.end()}, g.width / 2, g.height / 2);
    } else if (cmd == "sleep" && a.size() == 2) {
        // The argument count check guarantees a[1] exists, so the fallback 0 is never used here.
        std::this_thread::sleep_for(ms(1, 0));
    } else {
        return usage();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments after the program name become the vector run dispatches on; any
    // std::exception, from the driver or from stoi, is printed with the program's name and gives
    // exit status 1.
    if (argc < 2) return usage();
    try {
        return run({argv + 1, argv + argc});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessaline_xdrive: %s\n", e.what());
        return 1;
    }
}
