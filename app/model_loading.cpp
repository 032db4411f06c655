#include "app/model_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>


namespace {

struct EdgeKey {
    std::int32_t a, b;  // a <= b
};

// Which (group, edge) pairs one object has produced so far: open addressing, sized to the object, so the
// whole walk stays linear in the number of face indices.
class EdgeSet {
public:
    void reset(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        m_slots.assign(capacity, Slot{});
        m_mask = capacity - 1;
    }

    // False when the pair was there already.
    bool insert(std::int32_t group, EdgeKey key) {
        std::uint64_t h = (std::uint64_t(std::uint32_t(key.a)) << 32 | std::uint32_t(key.b)) * 0x9E3779B97F4A7C15ull;
        h ^= (std::uint64_t(std::uint32_t(group)) + 1) * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 29;
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot& slot = m_slots[i];
            if (slot.group < 0) {
                slot = {group, key.a, key.b};
                return true;
            }
            if (slot.group == group && slot.a == key.a && slot.b == key.b) return false;
        }
    }

private:
    struct Slot {
        std::int32_t group = -1, a = 0, b = 0;
    };
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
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
                if (seen.insert(group, {a, b}))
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
