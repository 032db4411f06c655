// Line drawing through the kit (drawSegment3D, System::Update) against the floor of the same renderer: a bare
// OpenGL loop drawing the same lines from one buffer uploaded once. Needs a display (tools/with-display).

#include <benchmark/benchmark.h>

#include <cstdint>

#include "kit/shell/backend.hpp"
#include "kit/shell/graphics.hpp"
#include "bench/bare_lines.hpp"
#include "kit/shell/real/real_backend.hpp"
#include "kit/shell/system.hpp"

namespace {

using namespace s3d;

constexpr Color32 lineColor{40, 40, 40, 255};

// Short segments scattered through a cube in front of the camera, the same for every run.
Array<Segment3D> scatteredSegments(std::size_t count) {
    // A fixed seed, so every run draws the same segments.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits of state, divided by 2^53, give [0, 1), then scaled to [-1, 1).
        return double(state >> 11) / double(1ull << 53) * 2.0 - 1.0;
    };
    Array<Segment3D> segments(count);
    for (Segment3D& s : segments) {
        // Starts lie within ±100 on x and z and ±60 on y; each end is at most 2 units from its
        // start on each axis.
        s.begin = {next() * 100.0, next() * 60.0, next() * 100.0};
        s.end = {s.begin.x + next() * 2.0, s.begin.y + next() * 2.0, s.begin.z + next() * 2.0};
    }
    return segments;
}

// From z = -250 looking at the origin, the segment cube lies in front of the camera.
Camera3D benchCamera() {
    Camera3D camera;
    camera.position = {0.0, 0.0, -250.0};
    camera.target = {0.0, 0.0, 0.0};
    return camera;
}

// Items are segments drawn, i.e. segments per frame times frames, and fps is frames per elapsed
// second.
void reportFrames(benchmark::State& state, std::size_t segments) {
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(segments));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void KitDrawSegment3D(benchmark::State& state) {
    const auto segments = scatteredSegments(std::size_t(state.range(0)));
    auto backend = real::createBackend();
    if (!backend) {
        state.SkipWithError("no display with OpenGL 3.3");
        return;
    }
    // The backend has to be installed before the window and camera calls; installing nullptr at
    // the end removes it.
    detail::installBackend(std::move(backend));
    resizeWindow(960, 540, true);
    setCamera3D(benchCamera());
    // One frame before timing, so any first-frame set-up is not counted.
    System::Update();
    for (auto _ : state) {
        for (const Segment3D& s : segments) drawSegment3D(s, lineColor);
        System::Update();
    }
    reportFrames(state, segments.size());
    detail::installBackend(nullptr);
}

void BareOpenGLLines(benchmark::State& state) {
    const auto segments = scatteredSegments(std::size_t(state.range(0)));
    // Two vertices per segment, each carrying the line colour.
    Array<detail::LineVertex> vertices;
    vertices.reserve(segments.size() * 2);
    for (const Segment3D& s : segments) {
        vertices.push_back({float(s.begin.x), float(s.begin.y), float(s.begin.z), lineColor});
        vertices.push_back({float(s.end.x), float(s.end.y), float(s.end.z), lineColor});
    }
    real::BareLines bare(vertices, benchCamera(), 960, 540);
    if (!bare.ok()) {
        state.SkipWithError("no display with OpenGL 3.3");
        return;
    }
    // A warm-up frame before the timed loop, matching the kit run.
    bare.frame();
    for (auto _ : state) bare.frame();
    reportFrames(state, segments.size());
}

}  // namespace

// Real time is measured because the GPU's work does not show in the process's CPU time.
BENCHMARK(BareOpenGLLines)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(KitDrawSegment3D)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

BENCHMARK_MAIN();
