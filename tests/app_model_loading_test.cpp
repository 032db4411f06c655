/*
 * Tests flipZ and appendDocumentLines, which turns an MqoDocument's objects into one LineGroup of
 * z-flipped segments per material. The cases check several rules. With no materials there is one
 * black group, and material colours map to 0..255. A face of k indices gives its k closing edges,
 * and a face's M is clamped into the group range. Each edge is kept once per group and object,
 * smaller index first. Edges naming absent vertices are dropped, and the order is first insertion
 * whatever the thread count. The helpers build faces, a unit square and materials, and seg mirrors
 * the z flip so expectations use model coordinates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "app/model_loading.hpp"

using s3d::Point3D;
using s3d::Segment3D;

namespace {

// V is the face's vertex index list and M its material index, defaulting to the first.
MqoFace face(std::initializer_list<std::int32_t> v, std::int32_t m = 0) {
    MqoFace f;
    f.V = v;
    f.M = m;
    return f;
}

// The four corners of a unit square at z = 0, with no faces; callers add them.
MqoObject square() {
    MqoObject object;
    object.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    return object;
}

// Alpha defaults to opaque.
MqoMaterial material(double r, double g, double b, double a = 1.0) {
    MqoMaterial m;
    m.col = {r, g, b, a};
    return m;
}

// Starts from empty groups so the result holds only this document's lines.
s3d::Array<LineGroup> linesOf(const MqoDocument& document) {
    s3d::Array<LineGroup> groups;
    appendDocumentLines(document, groups);
    return groups;
}

// Negates z on both ends, as appendDocumentLines does, so expected segments can be written from
// unflipped vertices.
Segment3D seg(Point3D a, Point3D b) { return {{a.x, a.y, -a.z}, {b.x, b.y, -b.z}}; }

}  // namespace

TEST(FlipZ, NegatesZOnly) {
    EXPECT_EQ(flipZ({1, 2, 3}), (Point3D{1, 2, -3}));
    // Negating +0 gives −0 with the sign bit set, whereas 0 − z would give +0; flipZ must negate.
    EXPECT_TRUE(std::signbit(flipZ({0, 0, 0}).z));
}

TEST(DocumentLines, WithoutMaterialsOneBlackGroupHoldsEveryObject) {
    MqoDocument document;
    for (int i = 0; i < 2; ++i) {
        MqoObject object = square();
        // M = 7 with no materials still lands in the single group.
        object.faces = {face({0, 1, 2}, 7)};
        document.objects.push_back(object);
    }
    const auto groups = linesOf(document);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].color, (s3d::Color32{0, 0, 0, 255}));
    // Each object gives its triangle's 3 edges; the identical edges of the two objects are both
    // kept, making 6.
    EXPECT_EQ(groups[0].lines.size(), 6u);  // never merged across objects
}

TEST(DocumentLines, MaterialsWithoutObjectsGiveEmptyGroupsInTheirColours) {
    MqoDocument document;
    document.materials = {material(1, 0, 0), material(0, 0.5, 1, 0.25)};
    const auto groups = linesOf(document);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].color, (s3d::Color32{255, 0, 0, 255}));
    // 0.5 × 255 = 127.5 becomes 128 and 0.25 × 255 = 63.75 becomes 64, so channels round to
    // nearest.
    EXPECT_EQ(groups[1].color, (s3d::Color32{0, 128, 255, 64}));
    EXPECT_TRUE(groups[0].lines.empty() && groups[1].lines.empty());
}

TEST(DocumentLines, FaceSizesAndMaterialClamping) {
    MqoDocument document;
    document.materials = {material(1, 1, 1), material(0, 0, 0), material(1, 0, 0)};
    MqoObject object = square();
    // M = −5 clamps to group 0 and M = 9 clamps to the last group, 2.
    object.faces = {
        face({0, 1, 2}, -5),    // triangle, negative M: first group
        face({0, 1, 2, 3}, 9),  // quad beyond the last group: last group
        face({3, 1}, 1),        // two indices: one edge, smaller index first
        face({2}, 1),           // one index: a point
        face({}, 1),            // nothing
    };
    document.objects.push_back(object);
    const auto groups = linesOf(document);
    const auto& v = object.vertices;
    // The triangle's closing edge (2,0) is stored smaller index first, as (0,2), and comes third.
    EXPECT_EQ(groups[0].lines, (s3d::Array<Segment3D>{seg(v[0], v[1]), seg(v[1], v[2]), seg(v[0], v[2])}));
    EXPECT_EQ(groups[2].lines,
              (s3d::Array<Segment3D>{seg(v[0], v[1]), seg(v[1], v[2]), seg(v[2], v[3]), seg(v[0], v[3])}));
    // For {3,1}, the edges 3→1 and 1→3 collapse into one (1,3). For {2}, the edge 2→2 is a
    // zero-length segment. The empty face adds nothing.
    EXPECT_EQ(groups[1].lines, (s3d::Array<Segment3D>{seg(v[1], v[3]), seg(v[2], v[2])}));
}

TEST(DocumentLines, SharedEdgesOncePerGroupAndObject) {
    MqoDocument document;
    document.materials = {material(1, 1, 1), material(0, 0, 0)};
    MqoObject object = square();
    // Group 0 gets (0,1), (1,2) and (0,2) from the first face, then (2,3) and (0,3) from the
    // second; the third face repeats old edges. The two-index face puts (0,2) in group 1 once.
    object.faces = {face({0, 1, 2}), face({2, 3, 0}), face({0, 2, 1}), face({2, 0}, 1)};
    document.objects = {object, object};
    const auto groups = linesOf(document);
    const auto& v = object.vertices;
    const s3d::Array<Segment3D> perObject{seg(v[0], v[1]), seg(v[1], v[2]), seg(v[0], v[2]), seg(v[2], v[3]),
                                          seg(v[0], v[3])};
    s3d::Array<Segment3D> twice = perObject;
    twice.insert(twice.end(), perObject.begin(), perObject.end());
    EXPECT_EQ(groups[0].lines, twice);
    // Group 1's single edge appears once per object, hence twice.
    EXPECT_EQ(groups[1].lines, (s3d::Array<Segment3D>{seg(v[0], v[2]), seg(v[0], v[2])}));
}

TEST(DocumentLines, EdgesNamingMissingVerticesAreSkipped) {
    MqoDocument document;
    MqoObject object = square();
    // The square has vertices 0..3, so edges touching 4 or −1 are dropped; (2,3) is kept once
    // although the face gives it in both directions.
    object.faces = {face({0, 1, 4}), face({-1, 2}), face({2, 3})};
    document.objects.push_back(object);
    const auto& v = object.vertices;
    EXPECT_EQ(linesOf(document)[0].lines, (s3d::Array<Segment3D>{seg(v[0], v[1]), seg(v[2], v[3])}));
}

// Edges crowded on a few vertices (a fan of many triangles around one, faces in three materials, each edge met
// several times in either direction) and spread over far indices: each group holds every distinct edge once, in
// first-insertion order, as a plain list search finds them.
TEST(DocumentLines, CrowdedAndScatteredEdgesInFirstInsertionOrder) {
    MqoDocument document;
    document.materials.resize(3);
    MqoObject object;
    // Distinct x values make every segment identify its two indices.
    for (int i = 0; i < 3000; ++i) object.vertices.push_back({double(i), double(i % 7), double(i % 13)});
    std::mt19937 random(5);
    // A fan of 399 triangles around vertex 0, with materials cycling 0, 1, 2.
    for (int i = 1; i < 400; ++i) object.faces.push_back(face({0, i, i + 1}, i % 3));
    for (int i = 0; i < 3000; ++i) {
        const auto any = [&] { return static_cast<std::int32_t>(random() % 3000); };
        // Every fifth random triangle touches vertex 0 to keep it crowded; the fixed seed makes
        // the faces repeatable.
        object.faces.push_back(face({any(), any(), i % 5 == 0 ? 0 : any()}, static_cast<std::int32_t>(random() % 3)));
    }
    // The fan again, reversed in order and direction and shifted one material, so its edges recur
    // in other groups.
    for (int i = 399; i > 0; --i) object.faces.push_back(face({i + 1, i, 0}, (i + 1) % 3));
    document.objects = {object};

    std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> expected(3);
    for (const MqoFace& f : object.faces) {
        const std::size_t k = f.V.size();
        for (std::size_t i = 0; i < k; ++i) {
            // minmax makes direction irrelevant, and the modulo closes the polygon back to its
            // first index.
            const auto key = std::minmax(f.V[i], f.V[(i + 1) % k]);
            auto& list = expected[std::size_t(f.M)];
            // The reference is a plain linear search that keeps first-insertion order; every index
            // here is valid, so nothing is range-checked.
            if (std::find(list.begin(), list.end(), std::pair(key.first, key.second)) == list.end())
                list.push_back({key.first, key.second});
        }
    }
    const auto groups = linesOf(document);
    ASSERT_EQ(groups.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g) {
        s3d::Array<Segment3D> lines;
        for (const auto& [a, b] : expected[g]) lines.push_back(seg(object.vertices[std::size_t(a)], object.vertices[std::size_t(b)]));
        EXPECT_EQ(groups[g].lines, lines) << "group " << g;
    }
}

// Objects of unequal sizes, one empty and one naming vertices it lacks, with groups large enough to be grown a
// piece at a time: every number of threads gives every group's segments in the order one plain walk finds them.
TEST(DocumentLines, AnyNumberOfThreadsGivesTheSameGroups) {
    MqoDocument document;
    document.materials.resize(2);
    // The side-0 object has one vertex and no faces, and the side-170 grid appears twice.
    for (const int side : {170, 0, 3, 120, 1, 60, 170}) {
        MqoObject object;
        for (int y = 0; y <= side; ++y) {
            for (int x = 0; x <= side; ++x) object.vertices.push_back({double(x), double(y), double(side)});
        }
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // a is the grid vertex at (x,y) and c the one directly below it in the next row.
                const std::int32_t a = y * (side + 1) + x, c = a + side + 1;
                // Material 1 falls on diagonal bands where (x/7 + y) % 3 == 0; all other quads use
                // 0.
                object.faces.push_back(face({a, a + 1, c + 1, c}, (x / 7 + y) % 3 == 0 ? 1 : 0));
            }
        }
        // The side-3 grid has 16 vertices, so edges to 99 are dropped while (0,1) still counts,
        // this time in group 0.
        if (side == 3) object.faces.push_back(face({0, 1, 99}));
        document.objects.push_back(object);
    }

    // Two groups are counted run by run and written side by side; many are written by one thread.
    s3d::Array<LineGroup> expected(2);
    for (const MqoObject& object : document.objects) {
        // seen is reset for each object, since edges are unique per group and object only.
        std::vector<std::set<std::pair<std::int32_t, std::int32_t>>> seen(2);
        for (const MqoFace& f : object.faces) {
            for (std::size_t i = 0; i < f.V.size(); ++i) {
                const auto [a, b] = std::minmax(f.V[i], f.V[(i + 1) % f.V.size()]);
                // A negative index converts to a huge size_t and is skipped by the same test.
                if (std::size_t(b) >= object.vertices.size() || !seen[std::size_t(f.M)].insert({a, b}).second) continue;
                expected[std::size_t(f.M)].lines.push_back(seg(object.vertices[std::size_t(a)], object.vertices[std::size_t(b)]));
            }
        }
    }
    // 2 << 21 is 4,194,304 bytes, so group 0 is large enough to be grown a piece at a time.
    ASSERT_GT(expected[0].lines.size() * sizeof(Segment3D), std::size_t{2} << 21);
    // With 40000 materials, nearly every group is empty, which takes the path where many groups
    // are written by one thread.
    for (const std::size_t materials : {2u, 40000u}) {
        document.materials.resize(materials);
        // The third argument is the thread count; 1 is the plain single walk.
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            s3d::Array<LineGroup> groups;
            appendDocumentLines(document, groups, threads);
            ASSERT_EQ(groups.size(), materials);
            for (std::size_t g = 0; g < 2; ++g)
                EXPECT_EQ(groups[g].lines, expected[g].lines) << threads << " threads, group " << g << " of " << materials;
            // Groups past the two in use must stay empty.
            EXPECT_TRUE(std::all_of(groups.begin() + 2, groups.end(), [](const LineGroup& l) { return l.lines.empty(); }));
        }
    }
}
