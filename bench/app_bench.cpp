// The converter's own work: the line export of 100,000 segments split into projection, slide text and ZIP;
// the dot export of a 64 x 64 picture end to end and in its parts; one frame's step and render with a million segments loaded.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dot_export.hpp"
#include "app/line_export.hpp"
#include "app/main_scene.hpp"
#include "kit/picture/image.hpp"
#include "kit/shell/headless/headless.hpp"
#include "package/package_writer.hpp"
#include "package/slide_geometry.hpp"

namespace fs = std::filesystem;

namespace {

// The folder is created once per process in the temporary directory and named by process id. The
// first call also sets the working directory to TESSALINE_TEMPLATE_PARENT before any export runs.
const fs::path& scratch() {
    static const fs::path dir = [] {
        fs::current_path(TESSALINE_TEMPLATE_PARENT);
        fs::path d = fs::temp_directory_path() / ("tessaline_app_bench_" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Segments of a sphere-like cloud around the origin, all in front of the eye at distance 1500.
s3d::Array<LineGroup> groups(std::size_t count) {
    // Segment i goes to group i % 4 and runs from p to p + (10, -5, 3). Each group's colour is
    // rewritten with the same value: i = 5 gives group 1 and colour (60, 20, 200, 255).
    s3d::Array<LineGroup> out(4);
    for (std::size_t i = 0; i < count; ++i) {
        const double a = double(i) * 0.001, b = double(i) * 0.0007;
        const s3d::Point3D p{300 * std::cos(a), 300 * std::sin(b), 300 * std::sin(a)};
        out[i % 4].lines.push_back({p, {p.x + 10, p.y - 5, p.z + 3}});
        out[i % 4].color = {std::uint8_t(60 * (i % 4)), 20, 200, 255};
    }
    return out;
}

const s3d::Point3D angles{0.5236, -1.0471963267948965, 0.0};

void BM_LineExport_Projection(benchmark::State& state) {
    const auto input = groups(100000);
    for (auto _ : state) benchmark::DoNotOptimize(projectLineGroups(input, angles, 1500.0, 30, {}));
}

void BM_LineExport_SlideText(benchmark::State& state) {
    // The projection runs once outside the loop, so only the slide text is timed.
    const auto shapes = projectLineGroups(groups(100000), angles, 1500.0, 30, {});
    for (auto _ : state) benchmark::DoNotOptimize(makeSlideXml({}, shapes, 12700));
}

void BM_LineExport_Package(benchmark::State& state) {
    const auto shapes = projectLineGroups(groups(100000), angles, 1500.0, 30, {});
    const s3d::String out = s3d::fromUtf8((scratch() / "lines.pptx").string());
    // Each iteration overwrites the same file. A failed write stops the benchmark with an error.
    for (auto _ : state)
        if (!savePptx({}, shapes, out, 4)) state.SkipWithError("the package was not written");
}

const fs::path& dotPicture() {
    static const fs::path picture = [] {
        const fs::path p = scratch() / "picture.ppm";
        std::string ppm = "P6\n64 64\n255\n";
        // Pixel i is (i & 255, i >> 4, 200). For i = 300 that is (44, 18, 200), the colour dots()
        // gives square 300.
        for (int i = 0; i < 64 * 64; ++i) ppm += {char(i & 255), char(i >> 4), char(200)};
        std::ofstream(p, std::ios::binary) << ppm;
        return p;
    }();
    return picture;
}

// The 4096 squares makeDots writes for that picture.
s3d::Array<DotShape> dots() {
    s3d::Array<DotShape> out;
    const std::int32_t cell = slide::dotCellEmu(slide::dotWindow);
    for (int i = 0; i < 64 * 64; ++i)
        out.push_back({slide::dotMarginEmu + i % 64 * cell, slide::dotMarginEmu + i / 64 * cell, cell, cell,
                       {std::uint8_t(i & 255), std::uint8_t(i >> 4), 200, 255}});
    return out;
}

void BM_DotExport64(benchmark::State& state) {
    const s3d::String in = s3d::fromUtf8(dotPicture().string()), out = s3d::fromUtf8((scratch() / "dots.pptx").string());
    for (auto _ : state)
        if (!makeDots(in, out, 2, 128)) state.SkipWithError("the package was not written");
}

// Its parts: the picture, the slide text, the slide's deflate at the package's level 7, and the whole package.
void BM_DotExport64_Load(benchmark::State& state) {
    const s3d::String in = s3d::fromUtf8(dotPicture().string());
    for (auto _ : state) benchmark::DoNotOptimize(s3d::loadImage(in, {64, 64}));
}

void BM_DotExport64_SlideText(benchmark::State& state) {
    const auto shapes = dots();
    for (auto _ : state) benchmark::DoNotOptimize(makeSlideXml(shapes, {}, 12700));
    // The slide text is built once more after the loop, so the size counter costs nothing inside
    // the timing.
    state.counters["slide_KiB"] = double(makeSlideXml(shapes, {}, 12700).size()) / 1024;
}

void BM_DotExport64_SlideDeflate(benchmark::State& state) {
    const std::string slide = makeSlideXml(dots(), {}, 12700);
    // compressBound sizes the buffer so that one Z_FINISH call consumes the whole slide.
    std::vector<Bytef> packed(compressBound(uLong(slide.size())));
    for (auto _ : state) {
        z_stream z{};
        // Negative window bits give raw deflate without the zlib header, the form ZIP entries
        // store.
        deflateInit2(&z, 7, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slide.data()));
        z.avail_in = uInt(slide.size());
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        deflate(&z, Z_FINISH);
        // Once the full input is consumed, next_in stands slide.size() bytes past the start, so
        // this checksums the whole slide, as a ZIP entry also needs.
        benchmark::DoNotOptimize(crc32(0, z.next_in - slide.size(), uInt(slide.size())));
        deflateEnd(&z);
    }
}

void BM_DotExport64_Package(benchmark::State& state) {
    const auto shapes = dots();
    const s3d::String out = s3d::fromUtf8((scratch() / "dots.pptx").string());
    for (auto _ : state)
        if (!savePptx(shapes, {}, out, 1)) state.SkipWithError("the package was not written");
}

// The program's own share of a frame: what step and render cost with the segments queued for drawing.
void BM_StepAndRender1M(benchmark::State& state) {
    s3d::headless::Session session;
    s3d::headless::setClockStepPerUpdate(1000);
    SceneDirector director;
    director.addScene<MainScene>(u"MainScene");
    // Two frames run before the segments are loaded: the first makes and sets up the scene, so
    // none of that is timed.
    for (int i = 0; i < 2; ++i) {
        s3d::System::Update();
        director.updateFrame();
        director.drawFrame();
    }
    // The million segments replace the scene's shared line groups, so every timed step and render
    // sees them.
    director.data->lineGroups = groups(1000000);
    for (auto _ : state) {
        state.PauseTiming();
        s3d::System::Update();  // presents (and clears) the previous frame: the backend's work
        state.ResumeTiming();
        director.updateFrame();
        director.drawFrame();
    }
}

BENCHMARK(BM_LineExport_Projection)->Unit(benchmark::kMillisecond);
// The 100,000-segment slide text and package benchmarks are fixed at three iterations.
BENCHMARK(BM_LineExport_SlideText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LineExport_Package)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DotExport64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotExport64_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotExport64_SlideText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotExport64_SlideDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DotExport64_Package)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepAndRender1M)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
