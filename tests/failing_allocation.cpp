/*
 * Replaces the global operator new and delete with malloc and free, and lets a test arm a
 * countdown so that one chosen allocation throws std::bad_alloc, as an exhausted memory would.
 */
#include "failing_allocation.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> g_countdown{-1};  // allocations left before the one that fails; -1: none fails
std::atomic<bool> g_failed{false};

}  // namespace

void failAllocationAfter(std::size_t n) {
    g_failed = false;
    g_countdown = static_cast<std::int64_t>(n);
}

bool stopFailingAllocations() {
    g_countdown = -1;
    return g_failed;
}

void* operator new(std::size_t size) {
    // With n = 2 the third call sees fetch_sub return 0 and throws, leaving the count at -1 so
    // later calls succeed.
    if (g_countdown.load(std::memory_order_relaxed) >= 0 && g_countdown.fetch_sub(1) == 0) {
        g_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
