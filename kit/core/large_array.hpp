#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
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

// Storage that no element holds yet.
struct PageRange {
    void* begin;
    std::size_t bytes;
};

// Touches every page of the ranges on the team's threads, 2 MiB to a job: here a page fault costs far more than
// filling the page, and the faults of a large array then spread over the cores. Ranges shorter than a job, and
// every range when the team is one thread, are left to the writes that follow. `Team` has threads() and
// run(jobs, job), as WorkerTeam.
template <class Team>
void touchPages(std::span<const PageRange> ranges, Team& team) {
    constexpr std::size_t kPage = 4096, kPiece = std::size_t{1} << 21;
    if (team.threads() < 2) return;
    std::vector<PageRange> pieces;
    for (const PageRange& range : ranges) {
        if (range.bytes < kPiece) continue;
        auto* const begin = static_cast<unsigned char*>(range.begin);
        for (std::size_t at = 0; at < range.bytes; at += kPiece)
            pieces.push_back({begin + at, std::min(kPiece, range.bytes - at)});
    }
    if (pieces.size() < 2) return;
    team.run(pieces.size(), [&](std::size_t k) {
        auto* const bytes = static_cast<unsigned char*>(pieces[k].begin);
        for (std::size_t at = 0; at < pieces[k].bytes; at += kPage) bytes[at] = 0;
    });
}

// The new storage is advised before the elements move in, so that they too land in huge pages; a team given
// touches the pages of its first `touched` elements first.
template <class T, class Team = WorkerTeam>
void reserveLarge(Array<T>& array, std::size_t capacity, Team* team = nullptr, std::size_t touched = 0) {
    if (capacity <= array.capacity()) return;
    Array<T> grown;
    grown.reserve(capacity);
    adviseHugePages(grown.data(), grown.capacity() * sizeof(T));
    if (team) {
        const PageRange range{grown.data(), std::min(touched, capacity) * sizeof(T)};
        touchPages(std::span(&range, 1), *team);
    }
    grown.insert(grown.end(), std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
    array.swap(grown);
}

// Room for `count` more elements, the array growing by doubling: reserveLarge before an append of many.
template <class T>
void reserveMore(Array<T>& array, std::size_t count) {
    const std::size_t needed = array.size() + count;
    if (needed > array.capacity()) reserveLarge(array, std::max(needed, 2 * array.capacity()));
}

// `count` more default elements at the end of the array, which grows by doubling, their pages and those of the
// elements moved into new storage touched by the team first; the first new element is returned.
template <class T, class Team>
T* appendTouched(Array<T>& array, std::size_t count, Team& team) {
    const std::size_t base = array.size(), needed = base + count;
    if (needed > array.capacity()) {
        reserveLarge(array, std::max(needed, 2 * array.capacity()), &team, needed);
    } else {
        const PageRange range{array.data() + base, count * sizeof(T)};
        touchPages(std::span(&range, 1), team);
    }
    array.resize(needed);
    return array.data() + base;
}

// Grows each array, arrayAt(i) for i below sizes.size(), to sizes[i], the pages of all the new room touched by the
// team in one run.
template <class ArrayAt>
void resizeTouched(ArrayAt&& arrayAt, std::span<const std::size_t> sizes, WorkerTeam& team) {
    constexpr std::size_t kPiece = std::size_t{1} << 21;
    std::vector<PageRange> rooms;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto& array = arrayAt(i);
        if (sizes[i] <= array.size()) continue;
        reserveLarge(array, sizes[i]);
        const std::size_t bytes = (sizes[i] - array.size()) * sizeof(array[0]);
        if (bytes >= kPiece) rooms.push_back({array.data() + array.size(), bytes});
    }
    touchPages(std::span<const PageRange>(rooms), team);
    for (std::size_t i = 0; i < sizes.size(); ++i) arrayAt(i).resize(sizes[i]);
}

}  // namespace s3d
