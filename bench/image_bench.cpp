// Picture loading: a dot-sized picture through SDL2_image, and a large block-compressed DDS through our decoder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kit/image.hpp"

namespace {

std::string scratch(const std::string& name, const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() / (std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

void le32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

void LoadPpm64(benchmark::State& state) {
    std::string bytes = "P6\n64 64\n255\n";
    for (int i = 0; i < 64 * 64 * 3; ++i) bytes += char(i * 7);
    const auto path = scratch("bench.ppm", bytes);
    for (auto _ : state) benchmark::DoNotOptimize(s3d::loadImage(s3d::fromUtf8(path)));
    std::filesystem::remove(path);
}
BENCHMARK(LoadPpm64)->Unit(benchmark::kMicrosecond);

void LoadBc1Dds2048(benchmark::State& state) {
    const std::uint32_t side = 2048;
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
    const auto path = scratch("bench.dds", bytes);
    for (auto _ : state) benchmark::DoNotOptimize(s3d::loadImage(s3d::fromUtf8(path)));
    state.SetItemsProcessed(state.iterations() * side * side);
    std::filesystem::remove(path);
}
BENCHMARK(LoadBc1Dds2048)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
