/*
 * Stores up to N trivially copyable values in a buffer inside the object and moves them to one
 * heap block once a push_back or reserve needs more than N; after that the block only grows,
 * doubling on push_back, and release frees it. Whether storage is inline or on the heap is read
 * from the capacity alone, so data() and every accessor go through onHeap(). Copying clears and
 * refills through assign, and moving takes the bytes through take. Sizes and capacities are kept
 * in 32 bits.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <vector>

#include "kit/core/large_array.hpp"

// A growable array of plain values that holds its first N in place: a face's indices, which are three or four in
// nearly every face, then cost no allocation of their own. Copies are deep.
template <class T, std::size_t N>
class MqoInlineArray {
    // Every transfer of values is a memcpy (take, grow, assign) and no element is ever destroyed,
    // which holds only for trivially copyable types; with N of zero, push_back's doubling from
    // capacity zero would make no room.
    static_assert(std::is_trivially_copyable_v<T> && N > 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using iterator = T*;
    using const_iterator = const T*;
    using reference = T&;
    using const_reference = const T&;

    MqoInlineArray() = default;
    MqoInlineArray(std::initializer_list<T> values) { assign(values.begin(), values.size()); }
    MqoInlineArray(const std::vector<T>& values) { assign(values.data(), values.size()); }
    MqoInlineArray(const MqoInlineArray& other) { assign(other.data(), other.size()); }
    // Leaves `other` empty and inline, so it can still be reused or destroyed.
    MqoInlineArray(MqoInlineArray&& other) noexcept { take(other); }
    ~MqoInlineArray() { release(); }

    MqoInlineArray& operator=(const MqoInlineArray& other) {
        if (this != &other) assign(other.data(), other.size());
        return *this;
    }
    MqoInlineArray& operator=(MqoInlineArray&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    MqoInlineArray& operator=(std::initializer_list<T> values) {
        assign(values.begin(), values.size());
        return *this;
    }
    MqoInlineArray& operator=(const std::vector<T>& values) {
        assign(values.data(), values.size());
        return *this;
    }

    // Inline values live in the raw bytes of m_inline and the heap pointer shares those bytes, so
    // only the capacity tells which union member is live.
    T* data() { return onHeap() ? m_heap : reinterpret_cast<T*>(m_inline); }
    const T* data() const { return onHeap() ? m_heap : reinterpret_cast<const T*>(m_inline); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

    T* begin() { return data(); }
    T* end() { return data() + m_size; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_size; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& front() { return data()[0]; }
    T& back() { return data()[m_size - 1]; }

    // Keeps the capacity and any heap block, so refilling up to that capacity allocates nothing.
    void clear() { m_size = 0; }
    void reserve(std::size_t capacity) {
        if (capacity > m_capacity) grow(capacity);
    }
    void push_back(const T& value) {
        if (m_size == m_capacity) {
            const T copy = value;  // `value` may live in the storage that grow releases
            // Doubling: with N = 4 the fifth push moves four values to a block of 8 and the ninth
            // moves eight to a block of 16, so pushes cost amortized constant time.
            grow(std::size_t{m_capacity} * 2);
            data()[m_size++] = copy;
            return;
        }
        data()[m_size++] = value;
    }

    friend bool operator==(const MqoInlineArray& a, const MqoInlineArray& b) {
        // The four-iterator std::equal also compares lengths, so {1, 2} differs from {1, 2, 3}.
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const MqoInlineArray& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Capacity passes N only through grow, which always allocates, and release puts it back to N,
    // so this one test is enough.
    bool onHeap() const { return m_capacity > N; }

    void release() {
        if (onHeap()) ::operator delete(m_heap);
        m_capacity = N;
        m_size = 0;
    }

    void take(MqoInlineArray& other) {
        // A bitwise copy carries either the inline values or the heap pointer, along with size and
        // capacity; resetting `other` to inline capacity keeps its destructor from freeing the
        // block now owned here.
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof *this);
        other.m_capacity = N;
        other.m_size = 0;
    }

    void grow(std::size_t capacity) {
        // m_size and m_capacity are 32-bit, so a larger request fails as an allocation would
        // instead of wrapping around.
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        T* const heap = static_cast<T*>(::operator new(capacity * sizeof(T)));
        s3d::adviseHugePages(heap, capacity * sizeof(T));  // a face line of millions of indices
        if (m_size > 0) std::memcpy(static_cast<void*>(heap), static_cast<const void*>(data()), m_size * sizeof(T));
        if (onHeap()) ::operator delete(m_heap);
        m_heap = heap;
        m_capacity = static_cast<std::uint32_t>(capacity);
    }

    void assign(const T* values, std::size_t count) {
        clear();
        reserve(count);
        // After reserve, capacity is at least count, so the copy fits whether the storage is
        // inline or on the heap.
        if (count > 0) std::memcpy(static_cast<void*>(data()), static_cast<const void*>(values), count * sizeof(T));
        m_size = static_cast<std::uint32_t>(count);
    }

    union {
        alignas(T) unsigned char m_inline[N * sizeof(T)];
        T* m_heap;
    };
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = N;
};
