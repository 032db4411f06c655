// The program on the X display, timed as its user feels it: from the Return that accepts the save dialog to the
// moment the export starts writing (its temporary file appears beside the target), for a dropped picture.
// Run it with tools/with-display build/bench/dialog_bench build/app/tessaline.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/program_window.hpp"
#include "tests/support/x11_driver.hpp"

namespace {

using namespace std::chrono_literals;
using namespace tessaline::xdrive;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string programPath;

// Waits for the first file created in `folder` after the watch was set.
class CreationWatch {
public:
    explicit CreationWatch(const fs::path& folder) : fd_(inotify_init1(IN_CLOEXEC)) {
        inotify_add_watch(fd_, folder.c_str(), IN_CREATE);
    }
    ~CreationWatch() { close(fd_); }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, int(timeout.count())) != 1) return std::nullopt;
        const auto at = Clock::now();
        alignas(inotify_event) char buffer[4096];
        [[maybe_unused]] const ssize_t n = read(fd_, buffer, sizeof buffer);
        return at;
    }

private:
    int fd_;
};

struct Session {
    fs::path folder = fs::temp_directory_path() / ("tessaline_dialog_bench_" + std::to_string(getpid()));
    std::unique_ptr<ChildProcess> child;
    X11Driver x;
    WindowId window = 0;

    Session() {
        setenv("GSETTINGS_BACKEND", "memory", 1);
        fs::create_directories(folder);
        // A 2 x 2 binary PPM: its load and package take a few milliseconds.
        std::ofstream(folder / "p.ppm", std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, '\x40');
        child = std::make_unique<ChildProcess>(std::vector<std::string>{programPath}, folder.string());
        const auto w = x.findWindow(program::windowTitle, patience);
        if (!w) throw DriverError("no window");
        window = *w;
        if (!program::waitRunning(x, window)) throw DriverError("the window never showed the running scene");
    }
    ~Session() {
        x.focus(window);
        x.key("Escape");
        child->wait(patience);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_ReturnToExportStart(benchmark::State& state) {
    if (!X11Driver::displayAvailable()) return state.SkipWithError("no X display");
    Session s;
    int n = 0;
    for (auto _ : state) {
        const fs::path out = s.folder / ("out" + std::to_string(n++) + ".pptx");
        s.x.focus(s.window);
        s.x.dropFiles(s.window, {(s.folder / "p.ppm").string()}, 480, 300);
        const WindowId chooser = s.x.focusDialog("名前をつけて保存");
        if (!s.x.waitSettled(chooser, patience)) return state.SkipWithError("the dialog never settled");
        s.x.type(out.string());
        // Past the entry's completion, which could take the Return.
        if (!s.x.waitSettled(chooser, patience)) return state.SkipWithError("the dialog never settled");
        CreationWatch watch(s.folder);
        const auto pressed = Clock::now();
        s.x.key("Return");
        const auto created = watch.wait(patience);
        if (!created || !s.x.waitClosed(chooser, patience))
            return state.SkipWithError("the dialog did not take the path");
        state.SetIterationTime(std::chrono::duration<double>(*created - pressed).count());
        const WindowId box = s.x.focusDialog(program::windowTitle);
        s.x.waitForPicture(box, patience, [](const Screenshot& shot) { return shot.hasDarkPixel(); });
        s.x.key("Return");
        s.x.waitClosed(box, patience);
    }
}

BENCHMARK(BM_ReturnToExportStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog_bench [benchmark options] PROGRAM\n");
        return 2;
    }
    programPath = fs::absolute(argv[1]).string();  // the program starts in a folder of its own
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
