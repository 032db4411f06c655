#pragma once

#include <cstdint>
#include <random>

namespace s3d {

// The calling thread's engine, seeded once from std::random_device on its first use in that thread.
std::mt19937& defaultRandomEngine();

// Uniform over [min, max], both ends included, drawn from the thread's engine by rejection.
std::uint32_t randomUint32(std::uint32_t min, std::uint32_t max);

}  // namespace s3d
