/*
 * Pins the starting value of every field of each MQO record type against literals of the format,
 * and shows the reader yields those same values from empty lines and empty chunks. Each
 * expectDefault overload takes a label naming where the record came from, and read wraps a body in
 * both header lines before reading it through TempFile and s3d::TextReader. A second test checks
 * that copies and moves of materials, objects and faces stay independent, including faces whose UV
 * and CRS values came from the reader.
 */
#include "document/mqo_document.hpp"

#include <gtest/gtest.h>

#include <string>

#include "document/mqo_document_reader.hpp"
#include "document/mqo_items.hpp"
#include "temp_file.hpp"

using s3d::ColorRGBA;
using s3d::Point3D;

namespace {

// The format's literals, field by field, written out from its description rather than taken from the records.

const ColorRGBA kWhite{1, 1, 1, 1};

// Equality is exact, so each double must be stored as written here; frontClip 225.00002 is
// compared with no tolerance.
void expectDefault(const MqoScene& s, const std::string& where) {  // all but the lights
    EXPECT_EQ(s.cameraPosition, (Point3D{0, 0, 1500})) << where;
    EXPECT_EQ(s.lookAt, (Point3D{0, 0, 0})) << where;
    EXPECT_EQ(s.head, -0.5236) << where;
    EXPECT_EQ(s.pitch, 0.5236) << where;
    EXPECT_EQ(s.bank, 0.0) << where;
    EXPECT_EQ(s.ortho, 0) << where;
    EXPECT_EQ(s.zoom2, 5.0) << where;
    EXPECT_EQ(s.amb, (ColorRGBA{0.25, 0.25, 0.25, 1})) << where;
    EXPECT_EQ(s.frontClip, 225.00002) << where;
    EXPECT_EQ(s.backClip, 45000.0) << where;
}

void expectDefault(const MqoLight& l, const std::string& where) {
    EXPECT_EQ(l.dir, (Point3D{0.408, 0.408, 0.816})) << where;
    EXPECT_EQ(l.color, kWhite) << where;
}

void expectDefault(const MqoMaterial& m, const std::string& where) {
    EXPECT_EQ(m.name, u"mat") << where;
    EXPECT_EQ(m.shader, -1) << where;
    EXPECT_EQ(m.dbls, 0) << where;
    EXPECT_EQ(m.col, kWhite) << where;
    EXPECT_EQ(m.dif, 0.8) << where;
    EXPECT_EQ(m.amb, 0.6) << where;
    EXPECT_EQ(m.emi, 0.0) << where;
    EXPECT_EQ(m.spc, 0.0) << where;
    EXPECT_EQ(m.power, 5.0) << where;
    EXPECT_EQ(m.reflect, 0.0) << where;
    EXPECT_EQ(m.refract, 0.0) << where;
    EXPECT_FALSE(m.tex) << where;
    EXPECT_FALSE(m.aplane) << where;
    EXPECT_FALSE(m.bump) << where;
    EXPECT_EQ(m.spc_col, kWhite) << where;
    EXPECT_EQ(m.amb_col, kWhite) << where;
    EXPECT_FALSE(m.ex) << where;
}

void expectDefault(const MqoMaterialEx& e, const std::string& where) {
    EXPECT_EQ(e.materialIndex, 0) << where;
    EXPECT_EQ(e.shaderType, u"hlsl") << where;
    EXPECT_EQ(e.shaderName, u"pmd") << where;
    EXPECT_EQ(e.toon, 1) << where;
    EXPECT_EQ(e.edge, 1) << where;
}

void expectDefault(const MqoObject& o, const std::string& where) {
    EXPECT_EQ(o.name, u"") << where;
    EXPECT_EQ(o.uid, -1) << where;
    EXPECT_EQ(o.depth, 0) << where;
    EXPECT_EQ(o.folding, 0) << where;
    EXPECT_EQ(o.scale, (Point3D{1, 1, 1})) << where;
    EXPECT_EQ(o.rotation, (Point3D{0, 0, 0})) << where;
    EXPECT_EQ(o.translation, (Point3D{0, 0, 0})) << where;
    EXPECT_EQ(o.visible, 15) << where;
    EXPECT_EQ(o.locking, 0) << where;
    EXPECT_EQ(o.shading, 1) << where;
    EXPECT_EQ(o.facet, 59.5) << where;
    EXPECT_EQ(o.color, (ColorRGBA{0.898, 0.498, 0.698, 1})) << where;
    EXPECT_EQ(o.color_type, 0) << where;
    EXPECT_TRUE(o.vertices.empty()) << where;
    EXPECT_TRUE(o.faces.empty()) << where;
}

void expectDefault(const MqoFace& f, const std::string& where) {
    EXPECT_TRUE(f.V.empty()) << where;
    EXPECT_EQ(f.M, 0) << where;
    EXPECT_EQ(f.uid, -1) << where;
    EXPECT_TRUE(f.UV.empty()) << where;
    EXPECT_TRUE(f.CRS.empty()) << where;
}

void expectDefault(const MqoThumbnail& t, const std::string& where) {
    EXPECT_EQ(t.width, 128) << where;
    EXPECT_EQ(t.height, 128) << where;
    EXPECT_EQ(t.bitsPerPixel, 24) << where;
    EXPECT_EQ(t.pixelFormat, u"rgb") << where;
    EXPECT_EQ(t.encoding, u"raw") << where;
    EXPECT_TRUE(t.lines.empty()) << where;
}

// A failed read is recorded as a test failure labelled with the body, and the document is still
// returned so the caller's checks run.
MqoDocument read(const std::string& body) {
    TempFile file("Metasequoia Document\nFormat Text Ver 1.1\n" + body);
    s3d::TextReader reader(file.path());
    MqoDocument document;
    EXPECT_TRUE(readMqoDocument(reader, document)) << body;
    return document;
}

}  // namespace

// Each record as constructed, and as a reader makes it of a line or chunk that sets nothing.
TEST(MqoRecords, EveryFieldStartsAtTheFormatsLiteral) {
    // A default-constructed document already carries the header text, format "Text" and version
    // 1.1.
    const MqoDocument d;
    EXPECT_EQ(d.header, u"Metasequoia Document");
    EXPECT_EQ(d.format, u"Text");
    EXPECT_EQ(d.version, 1.1);
    EXPECT_FALSE(d.thumbnail);
    EXPECT_TRUE(d.materials.empty() && d.materialExs.empty() && d.objects.empty() && d.scene.dirlights.empty());
    expectDefault(d.scene, "constructed");
    expectDefault(MqoLight{}, "constructed");
    expectDefault(MqoMaterial{}, "constructed");
    expectDefault(MqoMaterialEx{}, "constructed");
    expectDefault(MqoObject{}, "constructed");
    expectDefault(MqoFace{}, "constructed");
    expectDefault(MqoThumbnail{}, "constructed");

    // Parsing an empty line gives the same record as construction.
    expectDefault(parseMaterialLine(u""), "empty material line");
    expectDefault(parseFaceLine(u""), "empty face line");
    // Each chunk sets nothing: the thumbnail tokens 64 64 8 bgr png are not taken, an empty light
    // block adds one default light, and a blank material line and a blank face line each add one
    // default record.
    const MqoDocument r = read(
        "Thumbnail 64 64 8 bgr png {\n}\nScene {\n\tdirlights 1 {\n\t\tlight {\n\t\t}\n\t}\n}\n"
        "Material 1 {\n\n}\nObject \"\" {\n\tface 1 {\n\n\t}\n}\n");
    ASSERT_TRUE(r.thumbnail);
    expectDefault(*r.thumbnail, "empty thumbnail chunk");
    expectDefault(r.scene, "scene chunk of an empty light");
    ASSERT_EQ(r.scene.dirlights.size(), 1u);
    expectDefault(r.scene.dirlights[0], "empty light block");
    ASSERT_EQ(r.materials.size(), 1u);
    expectDefault(r.materials[0], "empty line of a Material chunk");
    ASSERT_EQ(r.objects.size(), 1u);
    ASSERT_EQ(r.objects[0].faces.size(), 1u);
    expectDefault(r.objects[0].faces[0], "empty line of a face block");
    // The copy drops its face so the remaining fields can be checked by the overload, which
    // expects no faces.
    MqoObject object = r.objects[0];
    object.faces.clear();
    expectDefault(object, "object chunk of an empty face");
    const MqoDocument ex = read("MaterialEx2 {\n\tmaterial 0 {\n\t}\n}\n");
    ASSERT_EQ(ex.materialExs.size(), 1u);
    expectDefault(ex.materialExs[0], "empty material extension entry");
}

TEST(MqoRecords, CopiesAreDeep) {
    // The extension is held by value: toon 5 on the copy leaves the original at its default 1.
    MqoMaterial material;
    material.ex = MqoMaterialEx{};
    MqoMaterial materialCopy = material;
    materialCopy.ex->toon = 5;
    EXPECT_EQ(material.ex->toon, 1);

    MqoObject object;
    object.vertices.push_back({1, 2, 3});
    object.faces.push_back(MqoFace{{0, 1, 2}, 0, -1, {{0.5, 0.5}}, {}});
    // Changing a vertex and a face index and clearing the UVs on the copy leave the original with
    // 1, 0 and one UV.
    MqoObject objectCopy = object;
    objectCopy.vertices[0].x = 9;
    objectCopy.faces[0].V[0] = 7;
    objectCopy.faces[0].UV.clear();
    EXPECT_EQ(object.vertices[0].x, 1);
    EXPECT_EQ(object.faces[0].V[0], 0);
    EXPECT_EQ(object.faces[0].UV.size(), 1u);

    // The faces the reader builds keep their values with their object: a copy owns its own and outlives the
    // document, a moved object takes them along, and so do faces moved by the growth of their array.
    const std::vector<s3d::Point2D> uv{{0, 0}, {1, 0}, {0, 1}};
    const std::vector<double> crs{1, 0.5, 2};
    MqoObject copied, moved;
    {
        // The first face sets only UV, the second only CRS; the document ends with the block,
        // after its object was copied and then moved out.
        MqoDocument d = read("Object \"o\" {\n\tface 2 {\n\t\t3 V(0 1 2) UV(0 0 1 0 0 1)\n\t\t3 V(0 1 2) CRS(1 0.5 2)\n\t}\n}\n");
        ASSERT_EQ(d.objects.size(), 1u);
        copied = d.objects[0];
        moved = std::move(d.objects[0]);
        d.objects.clear();
    }
    for (const MqoObject* o : {&copied, &moved}) {
        ASSERT_EQ(o->faces.size(), 2u);
        EXPECT_EQ(o->faces[0].UV, uv);
        EXPECT_EQ(o->faces[1].CRS, crs);
        // Items a face line does not give stay empty.
        EXPECT_TRUE(o->faces[0].CRS.empty() && o->faces[1].UV.empty());
    }
    // Quadrupling the capacity moves the faces to new storage, and their values must follow.
    moved.faces.reserve(moved.faces.capacity() * 4);
    // Appending to a face that borrows gives it values of its own.
    MqoFace appended = moved.faces[0];
    moved.faces[0].UV.push_back({5, 5});
    // The appended UV follows the three read ones, and the other face keeps its CRS.
    EXPECT_EQ(moved.faces[0].UV, (std::vector<s3d::Point2D>{{0, 0}, {1, 0}, {0, 1}, {5, 5}}));
    EXPECT_EQ(moved.faces[1].CRS, crs);
    // appended was copied before that push, so it starts with three: 3 + 9 = 12, the last being
    // {8, 0}.
    for (int i = 0; i < 9; ++i) appended.UV.push_back({double(i), 0});
    EXPECT_EQ(appended.UV.size(), 12u);
    EXPECT_EQ(appended.UV[11], (s3d::Point2D{8, 0}));
    MqoObject assigned;
    // Move assignment and then copy assignment over the same object each leave the second face's
    // CRS intact.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.faces[1].CRS, crs);
    assigned = copied;
    EXPECT_EQ(assigned.faces[1].CRS, crs);
}
