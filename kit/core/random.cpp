#include "kit/core/random.hpp"

namespace s3d {

std::mt19937& defaultRandomEngine() {
    thread_local std::mt19937 engine{std::random_device{}()};
    return engine;
}

std::uint32_t randomUint32(std::uint32_t min, std::uint32_t max) {
    auto& engine = defaultRandomEngine();
    const std::uint64_t span = std::uint64_t{max} - min + 1;
    if (span > 0xFFFFFFFFu) return static_cast<std::uint32_t>(engine());
    // Drawing only below the largest multiple of span keeps every value equally likely.
    const std::uint64_t limit = (std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % span;
    std::uint64_t draw;
    do draw = engine();
    while (draw >= limit);
    return min + static_cast<std::uint32_t>(draw % span);
}

}  // namespace s3d
