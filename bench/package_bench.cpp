// The slide builder and the package writer on the largest dot export and on a large line export, beside
// zlib deflating the same slide text at level 7 alone: the floor of the package write.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/core/cores.hpp"
#include "package/package_writer.hpp"
#include "tests/sample_shapes.hpp"

namespace {

// 100,000 line shapes from a linear congruential generator with a fixed seed, so every call
// returns identical lines.
s3d::Array<LineShape> lines100k() {
    s3d::Array<LineShape> lines;
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, whose period is short in a power-of-two generator, before reducing
        // modulo range.
        return static_cast<std::int32_t>((state >> 8) % range);
    };
    for (int i = 0; i < 100000; ++i)
        lines.push_back({{std::uint8_t(next(256)), std::uint8_t(next(256)), std::uint8_t(next(256)), 255},
                         next(9144000), next(5143500), next(400000), next(400000), next(2) == 1, next(2) == 1});
    return lines;
}

// Built once on first use and shared by every benchmark.
const s3d::Array<DotShape>& dotsInput() {
    static const auto dots = dotGrid64();
    return dots;
}

const s3d::Array<LineShape>& linesInput() {
    static const auto lines = lines100k();
    return lines;
}

// The byte size of the same slide the timed benchmarks build, so savePptx's throughput can be
// compared with the other two.
std::size_t slideBytes(bool lines) {
    return lines ? makeSlideXml({}, linesInput(), 12700).size() : makeSlideXml(dotsInput(), {}, 12700).size();
}

// Raw deflate at level 7 into a small output buffer that is reused, as the ZIP writer stores a member; the
// compressed bytes are only counted.
std::size_t deflate7(const std::string& text) {
    // Negative window bits select raw deflate with no zlib header or checksum, as a ZIP member
    // stores it.
    z_stream stream{};
    deflateInit2(&stream, 7, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The 64 KiB buffer is overwritten on every pass, and only total_out is kept.
    static unsigned char out[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    int status;
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        status = deflate(&stream, Z_FINISH);
    } while (status == Z_OK);
    const std::size_t written = stream.total_out;
    deflateEnd(&stream);
    return written;
}

const std::string outputPath = (std::filesystem::temp_directory_path() / "tessaline-bench.pptx").string();

void BM_MakeSlideXml(benchmark::State& state) {
    const bool lines = state.range(0) != 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string slide =
            lines ? makeSlideXml({}, linesInput(), 12700) : makeSlideXml(dotsInput(), {}, 12700);
        bytes = slide.size();
        benchmark::DoNotOptimize(slide.data());
    }
    // Uses the last iteration's slide size; the slide is the same in every iteration.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
    state.counters["slide_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_Deflate7Floor(benchmark::State& state) {
    const bool lines = state.range(0) != 0;
    // The slide is built once, outside the loop, so only compression is timed.
    const std::string slide = lines ? makeSlideXml({}, linesInput(), 12700) : makeSlideXml(dotsInput(), {}, 12700);
    std::size_t compressed = 0;
    for (auto _ : state) compressed = deflate7(slide);
    state.SetBytesProcessed(static_cast<std::int64_t>(slide.size() * state.iterations()));
    state.counters["deflated_MB"] = static_cast<double>(compressed) / 1e6;
}

void BM_SavePptx(benchmark::State& state) {
    const bool lines = state.range(0) != 0;
    for (auto _ : state) {
        const bool saved = lines ? savePptx({}, linesInput(), s3d::fromUtf8(outputPath), 4)
                                 : savePptx(dotsInput(), {}, s3d::fromUtf8(outputPath), 4);
        if (!saved) state.SkipWithError("savePptx failed: is template/ built?");
    }
    // Throughput is counted in slide bytes, so it lines up with the deflate floor, not with the
    // size of the package file.
    state.SetBytesProcessed(static_cast<std::int64_t>(slideBytes(lines) * state.iterations()));
}

// savePptx beside the one-thread deflate floor of the same slide bytes, in one run: their ratio is the figure that
// matters, whatever else the machine is doing.
void BM_SavePptxOverDeflateFloor(benchmark::State& state) {
    const bool lines = state.range(0) != 0;
    const std::string slide = lines ? makeSlideXml({}, linesInput(), 12700) : makeSlideXml(dotsInput(), {}, 12700);
    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0, saveSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(deflate7(slide));
        const auto t1 = Clock::now();
        const bool saved = lines ? savePptx({}, linesInput(), s3d::fromUtf8(outputPath), 4)
                                 : savePptx(dotsInput(), {}, s3d::fromUtf8(outputPath), 4);
        const auto t2 = Clock::now();
        if (!saved) state.SkipWithError("savePptx failed: is template/ built?");
        floorSeconds += std::chrono::duration<double>(t1 - t0).count();
        saveSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floorSeconds / n * 1e3;
    state.counters["savePptx_ms"] = saveSeconds / n * 1e3;
    // Above 1 is how many deflate floors one save costs: a 30 ms save against a 10 ms floor gives
    // 3.
    state.counters["ratio"] = saveSeconds / floorSeconds;
    state.counters["cores"] = s3d::usableCores();
}

// Finds the status line that starts with field and parses the kB value after it; std::stol skips
// the leading spaces. Returns -1 if no line matches.
long residentKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// One write of the 100,000-line package in a child process, so its peak is not that of earlier runs.
void BM_SavePptxPeakMemory100kLines(benchmark::State& state) {
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return state.SkipWithError("no pipe");
        // fork starts the child with a copy of the parent's memory, so the child builds the lines
        // itself and reports its own before-and-after resident sizes.
        const pid_t child = fork();
        if (child == 0) {
            const auto lines = lines100k();
            const long before = residentKiB("VmRSS:");
            const bool saved = savePptx({}, lines, s3d::fromUtf8(outputPath), 4);
            // Resident size before the save, peak after it, and 1 if the save succeeded, sent
            // through the pipe as raw longs.
            const long figures[3] = {before, residentKiB("VmHWM:"), saved ? 1 : 0};
            [[maybe_unused]] const auto written = write(pipeEnds[1], figures, sizeof figures);
            // _exit ends the child without running atexit handlers or static destructors, which
            // belong to the parent's benchmark run.
            _exit(0);
        }
        // With its own write end closed, the parent's read returns short if the child ends without
        // writing.
        close(pipeEnds[1]);
        long figures[3] = {0, 0, 0};
        // The figures count only if all three longs arrived in one read.
        const bool got = read(pipeEnds[0], figures, sizeof figures) == sizeof figures;
        close(pipeEnds[0]);
        // Reaps the child so it does not linger after the measurement.
        waitpid(child, nullptr, 0);
        if (!got || figures[2] != 1) return state.SkipWithError("savePptx failed in the child");
        state.counters["peak_MiB"] = static_cast<double>(figures[1]) / 1024.0;
        state.counters["added_MiB"] = static_cast<double>(figures[1] - figures[0]) / 1024.0;
    }
}

}  // namespace

// Arg 0: 4096 dots; arg 1: 100,000 lines.
BENCHMARK(BM_MakeSlideXml)->ArgName("lines100k")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate7Floor)->ArgName("lines100k")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePptx)->ArgName("lines100k")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePptxOverDeflateFloor)->ArgName("lines100k")->Arg(0)->Arg(1)->MinTime(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePptxPeakMemory100kLines)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The package writer reads template/ below the working directory, as the program does.
    std::filesystem::current_path(TESSALINE_TEMPLATE_PARENT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the package left by the last save once every benchmark has run.
    std::filesystem::remove(outputPath);
}
