#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

// Room for the texture pairs and CRS values of an object's faces, in slabs that never move, so that the faces the
// reader builds point into it across the growth of the faces array and moves of the object. Held inside the faces,
// those values would make every face, an empty one too, more than twice its size. A copy starts empty: the faces
// copied with it own their values.
class MqoValueArena {
public:
    MqoValueArena() = default;
    MqoValueArena(const MqoValueArena&) noexcept {}
    MqoValueArena(MqoValueArena&& other) noexcept { take(other); }
    // The object's faces are assigned before its arena, so none of them points into the slabs given up here.
    MqoValueArena& operator=(const MqoValueArena& other) noexcept {
        if (this != &other) release();
        return *this;
    }
    MqoValueArena& operator=(MqoValueArena&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~MqoValueArena() { release(); }

    // `bytes` of room aligned for doubles. A new slab holds what the arena is `expected` to need in all, as far as
    // it is not there yet, and at least as much as all slabs before it: a small object costs no more than its
    // values, and a large one takes few slabs. Room that is never filled is never touched.
    void* allocate(std::size_t bytes, std::size_t expected = 0) {
        constexpr std::size_t kMaxSlab = std::size_t{256} << 20;
        bytes = (bytes + 7) & ~std::size_t{7};
        if (bytes > m_left) {
            const std::size_t wanted = std::max(m_total, expected > m_total ? expected - m_total : 0);
            const std::size_t size = std::max(bytes, std::min(wanted, kMaxSlab));
            Slab* const slab = newSlab(sizeof(Slab) + size);
            slab->next = m_slabs;
            m_slabs = slab;
            m_at = reinterpret_cast<unsigned char*>(slab + 1);
            m_left = size;
            m_total += size;
        }
        void* const room = m_at;
        m_at += bytes;
        m_left -= bytes;
        m_used += bytes;
        return room;
    }

    // Far more room than was handed out: a false count of faces sized it, and the huge pages its first values
    // touched would stay with the object.
    bool mostlyUnused() const { return m_total > 2 * m_used + (std::size_t{2} << 20); }

private:
    struct alignas(16) Slab {
        Slab* next;
        std::size_t mapped;  // bytes mapped for a large slab, 0 for one from the heap
    };

    // A large slab is mapped on its own, aligned to and made of whole huge pages: from the heap it would come in
    // pages the allocator has handed out before, faulted in 4 KiB at a time.
    static Slab* newSlab(std::size_t bytes) {
        constexpr std::size_t kHuge = std::size_t{2} << 20, kHugeSlab = 2 * kHuge;
        if (bytes < kHugeSlab) {
            auto* const slab = static_cast<Slab*>(::operator new(bytes));
            slab->mapped = 0;
            return slab;
        }
        const std::size_t length = (bytes + kHuge - 1) & ~(kHuge - 1);
        void* const raw = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED) throw std::bad_alloc();
        // Of the huge page more than asked for, what lies before the aligned start and after the slab goes back.
        auto* const begin = static_cast<unsigned char*>(raw);
        const std::size_t head = (kHuge - reinterpret_cast<std::uintptr_t>(begin) % kHuge) % kHuge;
        unsigned char* const at = begin + head;
        if (head > 0) ::munmap(begin, head);
        ::munmap(at + length, kHuge - head);
        ::madvise(at, length, MADV_HUGEPAGE);
        auto* const slab = reinterpret_cast<Slab*>(at);
        slab->mapped = length;
        return slab;
    }
    static void deleteSlab(Slab* slab) {
        if (slab->mapped) ::munmap(slab, slab->mapped);
        else ::operator delete(slab);
    }

    void take(MqoValueArena& other) {
        m_slabs = std::exchange(other.m_slabs, nullptr);
        m_at = std::exchange(other.m_at, nullptr);
        m_left = std::exchange(other.m_left, 0);
        m_total = std::exchange(other.m_total, 0);
        m_used = std::exchange(other.m_used, 0);
    }
    void release() {
        while (m_slabs) deleteSlab(std::exchange(m_slabs, m_slabs->next));
        m_at = nullptr;
        m_left = m_total = m_used = 0;
    }

    Slab* m_slabs = nullptr;
    unsigned char* m_at = nullptr;
    std::size_t m_left = 0, m_total = 0, m_used = 0;
};

// A face's texture pairs or CRS values: borrowed from the object's arena when the reader built the face, owned on
// the heap when it was built alone, copied or appended to. Copies are deep and own their values; a move carries the
// values as they are, so a face that borrows stays valid as long as its object.
template <class T>
class MqoFaceValues {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    using value_type = T;

    MqoFaceValues() = default;
    MqoFaceValues(std::initializer_list<T> values) { own(values.begin(), values.size(), values.size()); }
    MqoFaceValues(const std::vector<T>& values) { own(values.data(), values.size(), values.size()); }
    MqoFaceValues(const MqoFaceValues& other) { own(other.data(), other.size(), other.size()); }
    MqoFaceValues(MqoFaceValues&& other) noexcept { take(other); }
    ~MqoFaceValues() { release(); }

    MqoFaceValues& operator=(const MqoFaceValues& other) {
        MqoFaceValues copy(other);
        release();
        take(copy);
        return *this;
    }
    MqoFaceValues& operator=(MqoFaceValues&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }

    // Values that live elsewhere for as long as the face: `count` of them at `values`.
    void borrow(T* values, std::size_t count) {
        if (count > UINT32_MAX) throw std::bad_alloc();
        release();
        m_data = values;
        m_size = static_cast<std::uint32_t>(count);
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }
    void clear() { release(); }
    // Borrowed values are copied to storage of the face's own first.
    void push_back(const T& value) {
        if (m_size >= m_capacity) {  // full, or borrowed
            MqoFaceValues grown;
            grown.own(m_data, m_size, std::max<std::size_t>(4, 2 * std::size_t{m_size}));
            release();
            take(grown);
        }
        m_data[m_size++] = value;
    }

    friend bool operator==(const MqoFaceValues& a, const MqoFaceValues& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const MqoFaceValues& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    void own(const T* values, std::size_t count, std::size_t capacity) {
        if (capacity == 0) return;
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        m_data = static_cast<T*>(::operator new(capacity * sizeof(T)));
        if (count > 0) std::memcpy(static_cast<void*>(m_data), static_cast<const void*>(values), count * sizeof(T));
        m_size = static_cast<std::uint32_t>(count);
        m_capacity = static_cast<std::uint32_t>(capacity);
    }
    void take(MqoFaceValues& other) {
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    void release() {
        if (m_capacity > 0) ::operator delete(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

    T* m_data = nullptr;
    std::uint32_t m_size = 0;
    std::uint32_t m_capacity = 0;  // of storage the face owns; 0 while it owns none
};
