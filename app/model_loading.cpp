#include "app/model_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/core/large_array.hpp"


namespace {

// Which (group, edge) pairs one object has produced so far, sized to the object so the whole walk stays linear
// in the number of face indices. An edge is first looked for in a short window of slots placed by its smaller
// vertex, so that the edges of neighbouring faces, which share vertices, share cache lines; an edge whose window
// is full goes to a table placed by a hash of the whole key. Nothing is ever removed, so an edge found in neither
// place is new.
class EdgeSet {
public:
    // Empties the set for an object of `expected` face indices. The slots of earlier objects are told apart by
    // their stamp, so they are not cleared.
    void reset(std::size_t expected) {
        std::size_t capacity = 64;
        while (capacity < 2 * expected) capacity *= 2;
        if (capacity > m_near.size()) {
            m_near.clear();
            s3d::reserveLarge(m_near, capacity);
            m_near.resize(capacity);
            m_stamp = 0;
        }
        m_mask = capacity - 1;
        ++m_stamp;
        m_spill.clear();
        m_spillMask = 0;
        m_spilled = 0;
    }

    // False when the pair was there already.
    bool insert(std::int32_t group, std::int32_t a, std::int32_t b) {
        const std::size_t start = (std::size_t(std::uint32_t(a)) * kPerVertex + (std::uint32_t(b) & 3)) & m_mask;
        for (std::size_t k = 0; k < kWindow; ++k) {
            Slot& slot = m_near[(start + k) & m_mask];
            if (slot.stamp != m_stamp) {
                slot = {m_stamp, group, a, b};
                return true;
            }
            if (slot.a == a && slot.b == b && slot.group == group) return false;
        }
        return insertSpilled(group, a, b);
    }

private:
    struct Slot {
        std::uint32_t stamp = 0;
        std::int32_t group = 0, a = 0, b = 0;
    };
    // A vertex of a closed mesh is the smaller end of about three edges, twice that where two materials meet.
    static constexpr std::size_t kPerVertex = 8, kWindow = 16;

    bool insertSpilled(std::int32_t group, std::int32_t a, std::int32_t b) {
        if (2 * (m_spilled + 1) > m_spill.size()) growSpill();
        for (std::size_t i = spillHash(group, a, b) & m_spillMask;; i = (i + 1) & m_spillMask) {
            Slot& slot = m_spill[i];
            if (slot.stamp == 0) {
                slot = {1, group, a, b};
                ++m_spilled;
                return true;
            }
            if (slot.a == a && slot.b == b && slot.group == group) return false;
        }
    }

    static std::uint64_t spillHash(std::int32_t group, std::int32_t a, std::int32_t b) {
        std::uint64_t h = (std::uint64_t(std::uint32_t(a)) << 32 | std::uint32_t(b)) * 0x9E3779B97F4A7C15ull;
        h ^= (std::uint64_t(std::uint32_t(group)) + 1) * 0xC2B2AE3D27D4EB4Full;
        return h ^ (h >> 29);
    }

    void growSpill() {
        std::vector<Slot> old = std::move(m_spill);
        m_spill.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
        m_spillMask = m_spill.size() - 1;
        for (const Slot& slot : old) {
            if (slot.stamp == 0) continue;
            std::size_t i = spillHash(slot.group, slot.a, slot.b) & m_spillMask;
            while (m_spill[i].stamp != 0) i = (i + 1) & m_spillMask;
            m_spill[i] = slot;
        }
    }

    std::vector<Slot> m_near, m_spill;
    std::size_t m_mask = 0, m_spillMask = 0, m_spilled = 0;
    std::uint32_t m_stamp = 0;
};

}  // namespace

s3d::Point3D flipZ(const s3d::Point3D& p) { return {p.x, p.y, -p.z}; }

void appendDocumentLines(const MqoDocument& document, s3d::Array<LineGroup>& lineGroups) {
    const std::size_t firstGroup = lineGroups.size();
    if (document.materials.empty()) {
        lineGroups.push_back({{}, s3d::Color32{0, 0, 0, 255}});
    } else {
        for (const MqoMaterial& material : document.materials) lineGroups.push_back({{}, s3d::toColor32(material.col)});
    }
    const std::int32_t groupCount = static_cast<std::int32_t>(lineGroups.size() - firstGroup);

    // A group gets room at once for as many segments as its faces have indices, an edge per index at most: room
    // that no edge fills is never touched.
    std::vector<std::size_t> perGroup(static_cast<std::size_t>(groupCount));
    for (const MqoObject& object : document.objects) {
        for (const MqoFace& face : object.faces) perGroup[std::size_t(std::clamp(face.M, 0, groupCount - 1))] += face.V.size();
    }
    for (std::size_t g = 0; g < perGroup.size(); ++g) s3d::reserveMore(lineGroups[firstGroup + g].lines, perGroup[g]);

    // A group's segments are appended as its edges are first met: the same order as collecting each object's
    // keys per group first, without visiting every group for every object.
    EdgeSet seen;
    for (const MqoObject& object : document.objects) {
        std::size_t indexCount = 0;
        for (const MqoFace& face : object.faces) indexCount += face.V.size();
        seen.reset(indexCount);

        const auto vertexCount = static_cast<std::int64_t>(object.vertices.size());
        for (const MqoFace& face : object.faces) {
            const std::int32_t group = std::clamp(face.M, 0, groupCount - 1);
            auto& lines = lineGroups[firstGroup + std::size_t(group)].lines;
            const auto add = [&](std::int32_t a, std::int32_t b) {
                if (b < a) std::swap(a, b);
                if (a < 0 || b >= vertexCount) return;
                if (seen.insert(group, a, b))
                    lines.push_back({flipZ(object.vertices[std::size_t(a)]), flipZ(object.vertices[std::size_t(b)])});
            };
            const std::size_t k = face.V.size();
            if (k == 2) {
                add(face.V[0], face.V[1]);
            } else {
                for (std::size_t i = 0; i < k; ++i) add(face.V[i], face.V[(i + 1) % k]);
            }
        }
    }
}
