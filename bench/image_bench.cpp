// Picture loading for the dot export: the centred 64 x 64 window and the top-left pixel of large pictures, and
// hostile files refused or read within the limits, with the time and the peak resident memory above what the
// process held before (counter peak_MiB). Run one benchmark a
// process (--benchmark_filter) for a peak that owes nothing to an earlier one.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/picture/image.hpp"
#include "tests/support/picture_files.hpp"
#include "tests/support/picture_memory.hpp"

namespace fs = std::filesystem;

namespace {

// The pictures are made once a run, in a folder removed at the end.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("tessaline_image_bench_" + std::to_string(getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() { fs::remove_all(dir); }
};

const fs::path& scratch() {
    static const Scratch s;
    return s.dir;
}

void le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}
void be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i));
}

// A photograph-like pattern: smooth gradients with a little noise.
std::uint8_t channel(std::uint32_t x, std::uint32_t y, int c) {
    const std::uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 29;
    return std::uint8_t(((c == 0 ? x : c == 1 ? y : x + y) >> 5) + noise);
}

s3d::Image load(const std::string& path) { return s3d::loadImage(s3d::fromUtf8(path), {64, 64}); }

// Times loading `path`. Freed heap is handed back and the peak resident size reset first, so that the counter
// is this run's own. A hostile file may be refused (counter refused 1) but not take longer or more memory for it.
void measure(benchmark::State& state, const std::string& path, bool hostile = false) {
    malloc_trim(0);
    tessaline::pictures::resetPeak();
    const long before = tessaline::pictures::statusKib("VmRSS:");
    bool refused = false;
    for (auto _ : state) {
        const s3d::Image image = load(path);
        refused = image.isEmpty();
        if (refused && !hostile) state.SkipWithError("the picture did not load");
        benchmark::DoNotOptimize(image);
    }
    if (hostile) state.counters["refused"] = refused;
    state.counters["peak_MiB"] = double(tessaline::pictures::statusKib("VmHWM:") - before) / 1024.0;
    state.counters["file_MiB"] = double(fs::file_size(path)) / (1 << 20);
}

std::string jpeg(std::uint32_t width, std::uint32_t height) {
    const fs::path path = scratch() / (std::to_string(width) + "x" + std::to_string(height) + ".jpg");
    if (fs::exists(path)) return path;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    FILE* out = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, out);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    while (c.next_scanline < c.image_height) {
        for (std::uint32_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k) row[x * 3 + k] = channel(x, c.next_scanline, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(out);
    return path;
}

// 8-bit RGBA, no interlace, rows deflated one after another (level 1, to keep the setup short).
std::string png16384() {
    const std::uint32_t side = 16384;
    const fs::path path = scratch() / "16384.png";
    if (fs::exists(path)) return path;
    std::ofstream out(path, std::ios::binary);
    std::string head = "\x89PNG\r\n\x1a\n";
    const auto chunk = [&](const char* type, const std::string& data) {
        std::string c;
        be32(c, std::uint32_t(data.size()));
        c += type;
        c += data;
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(c.data() + 4), uInt(c.size() - 4));
        be32(c, std::uint32_t(crc));
        out << c;
    };
    out << head;
    std::string ihdr;
    be32(ihdr, side);
    be32(ihdr, side);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", ihdr);
    z_stream z{};
    deflateInit(&z, 1);
    std::vector<Bytef> row(1 + side * 4), packed(1 << 20);
    for (std::uint32_t y = 0; y <= side; ++y) {
        if (y < side) {
            row[0] = 0;
            for (std::uint32_t x = 0; x < side; ++x) {
                for (int k = 0; k < 3; ++k) row[1 + x * 4 + k] = channel(x, y, k);
                row[1 + x * 4 + 3] = 255;
            }
        }
        z.next_in = row.data();
        z.avail_in = y < side ? uInt(row.size()) : 0;
        int status;
        do {
            z.next_out = packed.data();
            z.avail_out = uInt(packed.size());
            status = deflate(&z, y < side ? Z_NO_FLUSH : Z_FINISH);
            const std::size_t n = packed.size() - z.avail_out;
            if (n) chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), n));
        } while (z.avail_out == 0 || (y == side && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    chunk("IEND", {});
    return path;
}

std::string bc1Dds(std::uint32_t side) {
    const fs::path path = scratch() / (std::to_string(side) + ".dds");
    if (fs::exists(path)) return path;
    std::string bytes = "DDS ";
    for (std::uint32_t v : {124u, 0x100Fu, side, side, 0u, 0u, 0u}) le32(bytes, v);
    bytes.append(44, '\0');
    for (std::uint32_t v : {32u, 4u}) le32(bytes, v);
    bytes += "DXT1";
    bytes.append(20 + 20, '\0');
    for (std::uint32_t i = 0; i < side / 4 * side / 4; ++i) {
        le32(bytes, i * 2654435761u);
        le32(bytes, i);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// 32-bit RLE, rows from the bottom: the top-left pixel is in the last packet, so every packet is walked.
std::string rleTga16384() {
    const std::uint32_t side = 16384;
    const fs::path path = scratch() / "16384.tga";
    if (fs::exists(path)) return path;
    std::string bytes(18, '\0');
    bytes[2] = 10;
    bytes[12] = bytes[14] = 0, bytes[13] = bytes[15] = char(side >> 8);
    bytes[16] = 32;
    bytes[17] = 8;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; x += 128)
            bytes += {char(0xFF), char(channel(x, y, 2)), char(channel(x, y, 1)), char(channel(x, y, 0)), char(255)};
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void BM_LoadJpeg4000x3000(benchmark::State& state) { measure(state, jpeg(4000, 3000)); }
void BM_LoadPng16384(benchmark::State& state) { measure(state, png16384()); }
void BM_LoadBc1Dds2048(benchmark::State& state) { measure(state, bc1Dds(2048)); }
// The largest pictures the budget is set for.
void BM_LoadJpeg65000x4096(benchmark::State& state) { measure(state, jpeg(65000, 4096)); }
void BM_LoadRleTga16384(benchmark::State& state) { measure(state, rleTga16384()); }
void BM_LoadBc1Dds16384(benchmark::State& state) { measure(state, bc1Dds(16384)); }

BENCHMARK(BM_LoadJpeg4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPng16384)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBc1Dds2048)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJpeg65000x4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadRleTga16384)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBc1Dds16384)->Unit(benchmark::kMillisecond);

// Files of a few bytes to a few MiB whose headers declare far more work or memory than they hold, one of each
// class at the sizes of levels 1 and 2 (the largest): each must be refused or give its window within the limits.
void BM_LoadHostile(benchmark::State& state, int level, const std::string& name) {
    const std::vector<tessaline::pictures::HostileFile> files = tessaline::pictures::hostile(level);
    for (const auto& file : files) {
        if (file.name != name) continue;
        const fs::path path = scratch() / ("hostile-" + std::to_string(level) + "-" + name);
        if (!fs::exists(path)) tessaline::pictures::save(path.string(), file);
        measure(state, path.string(), true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int level : {1, 2})
        for (const auto& file : tessaline::pictures::hostile(0))
            benchmark::RegisterBenchmark(("BM_LoadHostile/" + std::to_string(level) + "/" + file.name).c_str(),
                                         BM_LoadHostile, level, file.name)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
