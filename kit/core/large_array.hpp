#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#include "kit/core/types.hpp"
#include "kit/core/worker_team.hpp"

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

// Grows each array to its size, the pages of the new room first touched by the team's threads in one run: here a
// page fault costs far more than filling the page, and the faults of large arrays then spread over the cores. The
// bytes are written before resize constructs the elements over them.
template <class T>
void resizeTouched(std::span<Array<T>* const> arrays, std::span<const std::size_t> sizes, WorkerTeam& team) {
    static_assert(std::is_trivially_copyable_v<T>);
    constexpr std::size_t kPage = 4096, kPiece = std::size_t{1} << 21;
    struct Piece {
        unsigned char* at;
        std::size_t bytes;
    };
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        Array<T>& array = *arrays[i];
        const std::size_t bytes = sizes[i] > array.size() ? (sizes[i] - array.size()) * sizeof(T) : 0;
        if (bytes < kPiece) continue;
        reserveLarge(array, sizes[i]);
        auto* const room = reinterpret_cast<unsigned char*>(array.data() + array.size());
        for (std::size_t at = 0; at < bytes; at += kPiece) pieces.push_back({room + at, std::min(kPiece, bytes - at)});
    }
    if (pieces.size() > 1 && team.threads() > 1) {
        team.run(pieces.size(), [&](std::size_t k) {
            for (std::size_t at = 0; at < pieces[k].bytes; at += kPage) pieces[k].at[at] = 0;
        });
    }
    for (std::size_t i = 0; i < arrays.size(); ++i) arrays[i]->resize(sizes[i]);
}

}  // namespace s3d
