#include "app/model_loading.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kit/core/large_array.hpp"
#include "kit/core/worker_team.hpp"


namespace {

// Which (group, edge) pairs one object has produced so far, in memory and time linear in its face indices. An edge
// is kept in a short list under its smaller vertex, nodes appended in the order edges are met, so the lists of
// neighbouring faces stay close together; a vertex that is the smaller end of many edges (the hub of a fan) moves
// them into a table placed by a hash of the whole key, so that no list is walked long. An object of far more
// vertices than faces keeps every edge in that table, so that its set costs what its faces need.
class EdgeSet {
public:
    // Empties the set for an object of `vertexCount` vertices and about `edges` edges.
    void reset(std::size_t vertexCount, std::size_t edges) {
        m_hashed = vertexCount > 4 * edges;
        m_first.assign(m_hashed ? 0 : vertexCount, kNone);
        m_nodes.clear();
        if (!m_hashed && edges > m_nodes.capacity()) {
            m_nodes = {};
            s3d::reserveLarge(m_nodes, edges);
        }
        m_spill.clear();
        m_spillMask = 0;
        m_spilled = 0;
    }

    // False when the pair was there already. `a` is below the vertex count given to reset.
    bool insert(std::int32_t group, std::int32_t a, std::int32_t b) {
        if (m_hashed) return insertSpilled(group, a, b);
        std::uint32_t& first = m_first[std::size_t(a)];
        if (first == kCrowded) return insertSpilled(group, a, b);
        std::size_t length = 0;
        for (std::uint32_t i = first; i != kNone; i = m_nodes[i].next, ++length) {
            if (m_nodes[i].b == b && m_nodes[i].group == group) return false;
        }
        if (length == kLongest) {
            for (std::uint32_t i = first; i != kNone; i = m_nodes[i].next) insertSpilled(m_nodes[i].group, a, m_nodes[i].b);
            first = kCrowded;
            return insertSpilled(group, a, b);
        }
        if (m_nodes.size() == m_nodes.capacity()) s3d::reserveMore(m_nodes, 1);
        m_nodes.push_back({group, b, first});
        first = static_cast<std::uint32_t>(m_nodes.size() - 1);
        return true;
    }

private:
    struct Node {
        std::int32_t group, b;
        std::uint32_t next;
    };
    struct Slot {
        bool used = false;
        std::int32_t group = 0, a = 0, b = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF, kCrowded = 0xFFFFFFFE;
    // A vertex of a closed mesh is the smaller end of about three edges, twice that where two materials meet.
    static constexpr std::size_t kLongest = 16;

    bool insertSpilled(std::int32_t group, std::int32_t a, std::int32_t b) {
        if (2 * (m_spilled + 1) > m_spill.size()) growSpill();
        for (std::size_t i = spillHash(group, a, b) & m_spillMask;; i = (i + 1) & m_spillMask) {
            Slot& slot = m_spill[i];
            if (!slot.used) {
                slot = {true, group, a, b};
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
            if (!slot.used) continue;
            std::size_t i = spillHash(slot.group, slot.a, slot.b) & m_spillMask;
            while (m_spill[i].used) i = (i + 1) & m_spillMask;
            m_spill[i] = slot;
        }
    }

    std::vector<std::uint32_t> m_first;  // each vertex's newest node, kNone, or kCrowded once its edges are spilled
    s3d::Array<Node> m_nodes;
    std::vector<Slot> m_spill;
    std::size_t m_spillMask = 0, m_spilled = 0;
    bool m_hashed = false;
};

}  // namespace

s3d::Point3D flipZ(const s3d::Point3D& p) { return {p.x, p.y, -p.z}; }

void appendDocumentLines(const MqoDocument& document, s3d::Array<LineGroup>& lineGroups, unsigned threads) {
    const std::size_t firstGroup = lineGroups.size();
    if (document.materials.empty()) {
        lineGroups.push_back({{}, s3d::Color32{0, 0, 0, 255}});
    } else {
        for (const MqoMaterial& material : document.materials) lineGroups.push_back({{}, s3d::toColor32(material.col)});
    }
    const std::int32_t groupCount = static_cast<std::int32_t>(lineGroups.size() - firstGroup);

    // The edges in the order they are first met, object by object, the objects walked side by side in runs of
    // about equal numbers of faces: in each group the segments of an object follow those of the objects before it,
    // the same as collecting each object's keys per group first, without visiting every group for every object.
    struct Edge {
        std::int32_t group, a, b;
    };
    const std::vector<MqoObject>& objects = document.objects;
    std::size_t faces = 0;
    for (const MqoObject& object : objects) faces += object.faces.size();
    // Fewer faces than this take less time than starting the threads.
    constexpr std::size_t kFacesForThreads = std::size_t{1} << 15;
    if (faces < kFacesForThreads) threads = 1;
    const std::size_t perRun = faces / (std::size_t{std::max(threads, 1u)} * 4) + 1;
    std::vector<std::size_t> runEnd;  // the object after each run's last
    for (std::size_t o = 0, inRun = 0; o < objects.size(); ++o) {
        inRun += objects[o].faces.size();
        if (inRun >= perRun || o + 1 == objects.size()) {
            runEnd.push_back(o + 1);
            inRun = 0;
        }
    }
    std::vector<s3d::Array<Edge>> runEdges(runEnd.size());
    std::vector<std::size_t> objectEnd(objects.size());  // in its run's edges
    // With few groups each run counts its edges per group, so that the runs can then write their segments side by
    // side, each from where the runs before it end in every group; with many, one thread writes them all.
    const std::size_t groups = static_cast<std::size_t>(groupCount);
    constexpr std::size_t kMostCounts = std::size_t{1} << 16;
    const bool counted = runEnd.size() > 1 && groups * runEnd.size() <= kMostCounts;
    std::vector<std::size_t> runCounts(counted ? groups * runEnd.size() : 0);  // run by run, group by group
    s3d::WorkerTeam team(threads);
    team.run(runEnd.size(), [&](std::size_t run) {
        const std::size_t begin = run == 0 ? 0 : runEnd[run - 1], end = runEnd[run];
        s3d::Array<Edge>& edges = runEdges[run];
        EdgeSet seen;
        for (std::size_t o = begin; o < end; ++o) {
            const MqoObject& object = objects[o];
            // Room for four edges a face, as quadrilaterals have, is reserved without being touched: counting the
            // indices first would walk the faces twice.
            const std::size_t roomy = 4 * object.faces.size();
            s3d::reserveMore(edges, roomy);
            seen.reset(object.vertices.size(), roomy);
            const auto vertexCount = static_cast<std::int64_t>(object.vertices.size());
            for (const MqoFace& face : object.faces) {
                const std::int32_t group = std::clamp(face.M, 0, groupCount - 1);
                const auto add = [&](std::int32_t a, std::int32_t b) {
                    if (b < a) std::swap(a, b);
                    if (a < 0 || b >= vertexCount) return;
                    if (!seen.insert(group, a, b)) return;
                    if (edges.size() == edges.capacity()) s3d::reserveMore(edges, 1);
                    edges.push_back({group, a, b});
                };
                const std::size_t k = face.V.size();
                if (k == 2) {
                    add(face.V[0], face.V[1]);
                } else {
                    for (std::size_t i = 0; i < k; ++i) add(face.V[i], face.V[(i + 1) % k]);
                }
            }
            objectEnd[o] = edges.size();
        }
        if (counted) {
            std::size_t* const count = runCounts.data() + run * groups;
            for (const Edge& edge : edges) ++count[std::size_t(edge.group)];
        }
    });

    // The groups grow to their exact sizes before a segment is written.
    const auto linesOf = [&](std::size_t g) -> s3d::Array<s3d::Segment3D>& { return lineGroups[firstGroup + g].lines; };
    std::vector<std::size_t> sizes(groups);
    if (counted) {
        for (std::size_t run = 0; run < runEdges.size(); ++run) {
            for (std::size_t g = 0; g < groups; ++g) sizes[g] += runCounts[run * groups + g];
        }
    } else {
        for (const s3d::Array<Edge>& edges : runEdges) {
            for (const Edge& edge : edges) ++sizes[std::size_t(edge.group)];
        }
    }
    s3d::resizeTouched(linesOf, sizes, team);
    const auto fill = [&](std::size_t run, s3d::Segment3D** out) {
        const std::size_t begin = run == 0 ? 0 : runEnd[run - 1];
        std::size_t e = 0;
        for (std::size_t o = begin; o < runEnd[run]; ++o) {
            const s3d::Array<s3d::Point3D>& vertices = objects[o].vertices;
            for (; e < objectEnd[o]; ++e) {
                const Edge& edge = runEdges[run][e];
                *out[std::size_t(edge.group)]++ = {flipZ(vertices[std::size_t(edge.a)]), flipZ(vertices[std::size_t(edge.b)])};
            }
        }
        runEdges[run] = {};
    };
    if (counted) {
        // Each run's place in every group, then the runs written side by side.
        std::vector<s3d::Segment3D*> out(groups * runEdges.size());
        for (std::size_t g = 0; g < groups; ++g) {
            s3d::Segment3D* at = linesOf(g).data();
            for (std::size_t run = 0; run < runEdges.size(); ++run) {
                out[run * groups + g] = at;
                at += runCounts[run * groups + g];
            }
        }
        team.run(runEdges.size(), [&](std::size_t run) { fill(run, out.data() + run * groups); });
    } else {
        std::vector<s3d::Segment3D*> out(groups);
        for (std::size_t g = 0; g < groups; ++g) out[g] = linesOf(g).data();
        for (std::size_t run = 0; run < runEdges.size(); ++run) fill(run, out.data());
    }
}