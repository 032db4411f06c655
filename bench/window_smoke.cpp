// A measured smoke run of the program on the X display: time from start to the first presented frame, the CPU an
// idle window uses and the time from Escape to the exit. Run it with
// tools/with-display build/bench/window_smoke build/app/tessaline.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/program_window.hpp"
#include "tests/support/x11_driver.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_smoke PROGRAM\n");
        return 2;
    }
    tessaline::xdrive::X11Driver x;
    char* const args[] = {argv[1], nullptr};
    const auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[1], nullptr, nullptr, args, environ) != 0) {
        std::perror("posix_spawn");
        return 1;
    }
    // The title is set right after the first frame has been presented (the scene's set-up runs in that turn).
    const auto window = x.findWindow(tessaline::xdrive::program::windowTitle, tessaline::xdrive::patience);
    const auto titled = Clock::now();
    if (!window) {
        std::fprintf(stderr, "no window\n");
        kill(pid, SIGKILL);
        return 1;
    }
    std::printf("start to first frame (window titled): %.0f ms\n",
                std::chrono::duration<double, std::milli>(titled - started).count());

    if (!tessaline::xdrive::program::waitRunning(x, *window)) {
        std::fprintf(stderr, "the window never showed the running scene\n");
        kill(pid, SIGKILL);
        return 1;
    }
    const double before = cpuSeconds(pid);
    const auto from = Clock::now();
    std::this_thread::sleep_for(5s);  // the span over which the idle CPU is measured
    const double used = cpuSeconds(pid) - before;
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    std::printf("idle CPU over %.1f s: %.1f%% of one core\n", wall, 100.0 * used / wall);

    x.focus(*window);
    const auto pressed = Clock::now();
    x.key("Escape");
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("Escape to exit: %.0f ms\n", std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    std::printf("exit status after Escape: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
