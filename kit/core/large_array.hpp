#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include <sys/mman.h>

#include "kit/core/types.hpp"

namespace s3d {

// Large arrays are asked for in huge pages: a million faces or segments would otherwise take tens of thousands of
// page faults, which on a virtual machine cost more than the work that fills them. Room that is never filled is
// never touched, so it costs address space only.
inline void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1), end = (at + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The new storage is advised before the elements move in, so that they too land in huge pages.
template <class T>
void reserveLarge(Array<T>& array, std::size_t capacity) {
    if (capacity <= array.capacity()) return;
    Array<T> grown;
    grown.reserve(capacity);
    adviseHugePages(grown.data(), grown.capacity() * sizeof(T));
    grown.insert(grown.end(), std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
    array.swap(grown);
}

// Room for `count` more elements, the array growing by doubling: reserveLarge before an append of many.
template <class T>
void reserveMore(Array<T>& array, std::size_t count) {
    const std::size_t needed = array.size() + count;
    if (needed > array.capacity()) reserveLarge(array, std::max(needed, 2 * array.capacity()));
}

}  // namespace s3d
