/*
 * Drives readMqoDocument over bytes written to temporary files and checks which first lines pass
 * as the header, how top-level keywords open chunks, and what Material, material extension,
 * Thumbnail, Scene and Object chunks put into an MqoDocument. Every read goes through TempFile and
 * s3d::TextReader, and readBody prefixes both header lines and expects success. The cases pin edge
 * behaviour: ignored counts, a "}" anywhere in a line closing a block, files cut short inside a
 * block, keys short of tokens, and inputs that must still give a boolean.
 */
#include "document/mqo_document_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "document/mqo_chunks.hpp"
#include "mqo_every_chunk.hpp"
#include "temp_file.hpp"

using s3d::ColorRGBA;
using s3d::Point3D;
using s3d::String;

namespace {

// The reader passes over the second line whatever it holds, so a body appended after these two
// lines starts at the top level.
const std::string kHead = "Metasequoia Document\nFormat Text Ver 1.1\n";

bool read(const std::string& bytes, MqoDocument& document) {
    TempFile file(bytes);
    s3d::TextReader reader(file.path());
    return readMqoDocument(reader, document);
}

std::string utf16le(const std::string& signature, const std::string& ascii) {
    std::string bytes = signature;
    for (char c : ascii) bytes += {c, '\0'};
    return bytes;
}

// A false result records a failure labelled with the body but still returns the document, so the
// caller's later checks run.
MqoDocument readBody(const std::string& body) {
    MqoDocument document;
    EXPECT_TRUE(read(kHead + body, document)) << body;
    return document;
}

}  // namespace

TEST(MqoReader, TheFirstLineMustBeTheHeader) {
    struct Case {
        std::string bytes;
        bool result;
    };
    // A header with no line end passes, as does one ended by CR LF; a space before or after it, or
    // another letter case, fails. With CR-only ends the whole file is one line that is not exactly
    // the header. The UTF-16 cases pass whether the second line is text or holds an odd trailing
    // byte.
    const Case cases[] = {
        {"", false},
        {"Metasequoia Document", true},
        {"Metasequoia Document\r\n", true},
        {"\xEF\xBB\xBFMetasequoia Document\n", true},
        {"Metasequoia Document \n", false},
        {" Metasequoia Document\n", false},
        {"metasequoia document\n", false},
        {"Metasequoia Document\rFormat Text Ver 1.1\rEof\r", false},  // CR-only ends: one single line
        {std::string("\x00\x01\x02\xFF\xFE\x80", 6), false},
        {utf16le("\xFF\xFE", "Metasequoia Document\r\nx"), true},
        {utf16le("\xFF\xFE", "Metasequoia Document\n") + "x", true},  // odd length: U+FFFD in the second line
    };
    for (const auto& c : cases) {
        MqoDocument document;
        EXPECT_EQ(read(c.bytes, document), c.result) << c.bytes;
    }
    s3d::TextReader unopened(u"/nonexistent/x.mqo");
    MqoDocument document;
    EXPECT_FALSE(readMqoDocument(unopened, document));
}

TEST(MqoReader, TopLevelLines) {
    // The second line is passed over even when it opens a chunk; its lines then reach the top level.
    MqoDocument d;
    // The Scene opened here is passed over, so "head 1" and the light lines are met at the top
    // level and set nothing: head keeps its default -0.5236 and no light is added.
    ASSERT_TRUE(read("Metasequoia Document\nScene {\n\thead 1\n\tdirlights 1 {\n\t\tlight {\n\t\t}\n\t}\n}\n", d));
    EXPECT_EQ(d.scene.head, -0.5236);
    EXPECT_TRUE(d.scene.dirlights.empty());

    const std::string material = "Material 1 {\n\"m\" col(1 0 0 1)\n}\n";
    // One material closed by Eof, by the end of file, and by a line that merely starts with Eof,
    // which still ends the read: the Material chunk after that line is never seen.
    const MqoDocument withEof = readBody(material + "Eof\n");
    const MqoDocument withoutEof = readBody(material);
    const MqoDocument stopped = readBody(material + "Eof and more\nMaterial 1 {\n\"n\"\n}\n");
    for (const MqoDocument* doc : {&withEof, &withoutEof, &stopped}) {
        ASSERT_EQ(doc->materials.size(), 1u);
        EXPECT_EQ(doc->materials[0].name, u"m");
    }

    // Keywords must start the raw line; indented ones open nothing and their block is skipped whole.
    const MqoDocument indented = readBody(
        " Object \"a\" {\n\tvertex 1 {\n\t\t0 0 0\n\t}\n}\n\tMaterial 1 {\n\"x\"\n}\n"
        "Unknown {\n\tObject \"b\" {\n\t}\n}\nloose line\nMaterial{\n\"y\"\n}\nObject \"c\" {\n}\n");
    // Indented " Object" and "\tMaterial" skip their blocks, "Unknown" hides Object "b" inside its
    // block, the loose line is ignored and "Material{" with no space opens no Material chunk, so
    // only Object "c" is read.
    EXPECT_TRUE(indented.materials.empty());
    ASSERT_EQ(indented.objects.size(), 1u);
    EXPECT_EQ(indented.objects[0].name, u"c");
}

TEST(MqoReader, MaterialChunk) {
    const MqoDocument d = readBody("Material 2 {\n\t\"a\" dif(0.1)\n\n\t\"b\" dif(0.2)\n}\n");
    ASSERT_EQ(d.materials.size(), 3u);  // the count is not read; the empty line is a material too
    EXPECT_EQ(d.materials[0].name, u"a");
    EXPECT_EQ(d.materials[1].name, u"mat");
    EXPECT_EQ(d.materials[1].dif, 0.8);
    EXPECT_EQ(d.materials[2].dif, 0.2);

    EXPECT_EQ(readBody("Material {\n\"a\"\n}\n").materials.size(), 1u);
    // Trace: the line "\"b}\"" closes the chunk, so "\"c\"" and the real brace reach the top level
    // and only "a" is kept.
    EXPECT_EQ(readBody("Material 2 {\n\"a\"\n\"b}\"\n\"c\"\n}\n").materials.size(), 1u);  // "}" anywhere closes
    EXPECT_EQ(readBody("Material 2 {\n\"a\"\n\"b\"").materials.size(), 2u);  // cut short: what was read stays
}

TEST(MqoReader, MaterialExtensionsAttachAfterTheWholeDocument) {
    // Entries are stored in file order and matched to materials only after the whole file, so this
    // chunk, placed before the Material chunk, still attaches. Index 0 appears twice: materialExs
    // keeps the first (glsl, Toon 3, Edge 0), while material 0 gets the later one, shadername
    // "second" with shadertype at the default "hlsl".
    const MqoDocument d = readBody(
        "MaterialEx2 {\n"
        "\tmaterial 0 {\n\t\tshadertype \"glsl\"\n\t\tshadername \"first\"\n\t\tshaderparam {\n"
        "\t\t\tToon = 3\n\t\t\tEdge = 0\n\t\t}\n\t}\n"
        "\tmaterial 1 {\n\t}\n"
        "\tmaterial 0 {\n\t\tshadername \"second\"\n\t}\n"
        "\tmaterial 5 {\n\t}\n"
        "\tmaterial -1 {\n\t}\n"
        "}\n"
        "Material 3 {\n\"a\"\n\"b\"\n\"c\"\n}\n");
    ASSERT_EQ(d.materialExs.size(), 5u);
    EXPECT_EQ(d.materialExs[0].shaderType, u"glsl");
    EXPECT_EQ(d.materialExs[0].toon, 3);
    EXPECT_EQ(d.materialExs[0].edge, 0);
    ASSERT_EQ(d.materials.size(), 3u);
    ASSERT_TRUE(d.materials[0].ex);
    EXPECT_EQ(d.materials[0].ex->shaderName, u"second");
    EXPECT_EQ(d.materials[0].ex->shaderType, u"hlsl");
    ASSERT_TRUE(d.materials[1].ex);
    EXPECT_EQ(d.materials[1].ex->shaderName, u"pmd");
    EXPECT_FALSE(d.materials[2].ex);
    EXPECT_EQ(d.materialExs[3].materialIndex, 5);
    EXPECT_EQ(d.materialExs[4].materialIndex, -1);
}

TEST(MqoReader, MaterialExtensionChunkLevels) {
    struct Case {
        std::string chunk;
        std::size_t entries;
        std::int32_t index, toon, edge;
        String type;
        std::size_t materialsAfter;  // a "Material " chunk after it is read only if the chunk closed where expected
    };
    const std::string after = "Material 1 {\n\"m\"\n}\n";
    // Indices take prefixes: 0x2 gives 2 and 010 gives 8, while "x" reads as 0. Only "Toon = " or
    // "Edge = " with spaces around "=" and a value set a field; a lower-case key, an empty value,
    // tabs or no "=" leave the default 1. In the cut-short cases the trailing Material text falls
    // inside the open blocks, so no material follows.
    const Case cases[] = {
        {"MaterialEx {\n\tmaterial 0x2 {\n\t}\n}\n", 1, 2, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial 010 {\n\t}\n}\n", 1, 8, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial\n\t}\n\tjunk {\n}\n", 0, 0, 0, 0, u"", 1},  // its block is read at chunk level
        {"MaterialEx {\n\tmaterial x {\n\t\tshaderparam {\n\t\t\ttoon = 4\n\t\t\tToon = \n\t\t\tEdge\t=\t2\n"
         "\t\t}\n\t}\n}\n", 1, 0, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshaderparam {\n\t\t\tToon 7\n\t\t}\n\t}\n}\n", 1, 0, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshaderparam {\n\t\t\tToon = 7\n\t\t}\n\t}\n}\n", 1, 0, 7, 1, u"hlsl", 1},
        // Another sub-block: its closing line ends the entry, and the entry's own closes the chunk.
        {"MaterialEx {\n\tmaterial 0 {\n\t\tother {\n\t\t}\n\t\tshadertype \"late\"\n\t}\n}\n", 1, 0, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshadermappingparam {\n\t\t\ta {\n\t\t\t}\n\t\t}\n"
         "\t\tshadertype \"kept\"\n\t}\n}\n", 1, 0, 1, 1, u"kept", 1},
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshadertype \"one\n\t}\n\tnot } closing\n}\n", 1, 0, 1, 1, u"hlsl", 1},
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshaderparam {\n\t\t\tToon = 2\n", 1, 0, 2, 1, u"hlsl", 0},  // cut short
        {"MaterialEx {\n\tmaterial 0 {\n\t\tshadermappingparam {\n", 1, 0, 1, 1, u"hlsl", 0},
    };
    for (const auto& c : cases) {
        const MqoDocument d = readBody(c.chunk + after);
        ASSERT_EQ(d.materialExs.size(), c.entries) << c.chunk;
        EXPECT_EQ(d.materials.size(), c.materialsAfter) << c.chunk;
        if (c.entries == 0) continue;
        EXPECT_EQ(d.materialExs[0].materialIndex, c.index) << c.chunk;
        EXPECT_EQ(d.materialExs[0].toon, c.toon) << c.chunk;
        EXPECT_EQ(d.materialExs[0].edge, c.edge) << c.chunk;
        EXPECT_EQ(d.materialExs[0].shaderType, c.type) << c.chunk;
    }
}

TEST(MqoReader, Thumbnail) {
    // The second Thumbnail replaces the first, yet its tokens are not taken: width stays the
    // default 128. Lines are kept raw with their spaces; the CR before the LF is dropped and the
    // blank line stays as an empty string.
    const MqoDocument d = readBody(
        "Thumbnail 64 64 8 bgr raw {\n\tfirst\n}\nThumbnail 1 1 24 rgb raw {\n  00ff00 \r\n\n}\n");
    ASSERT_TRUE(d.thumbnail);
    EXPECT_EQ(d.thumbnail->width, 128);
    EXPECT_EQ(d.thumbnail->lines, (s3d::Array<String>{u"  00ff00 ", u""}));
    const MqoDocument cut = readBody("Thumbnail {\n\tfirst\n}\nThumbnail {\n\tsecond\n");
    ASSERT_TRUE(cut.thumbnail);
    EXPECT_EQ(cut.thumbnail->lines, s3d::Array<String>{u"\tfirst"});
    EXPECT_FALSE(readBody("Thumbnail {\n\tonly\n").thumbnail);
}

TEST(MqoReader, SceneChunk) {
    // Two Scene chunks apply in order: head -0.5 is set, the second's "ortho 010" gives the final
    // 8, "pitch 9" changes nothing, and the two-token amb is ignored while the second's
    // three-token amb is taken.
    const MqoDocument d = readBody(
        "Scene {\n\thead -0.5\n\tortho 0x10\n\tzoom2 2.5\n\tpitch 9\n\tamb 0.1 0.2\n"
        "\tdirlights 2 {\n\t\tlight {\n\t\t\tdir 1 0 0\n\t\t}\n\t\tdir 5 5 5\n\t\tlight {\n"
        "\t\t\tdir 0 1 0\n\t\t\tcolor 0.5 0.5 0.5\n\t\t}\n\t}\n}\n"
        "Scene {\n\tortho 010\n\tamb 0.1 0.2 0.3\n\tdirlights 0 {\n\t}\n}\n");
    EXPECT_EQ(d.scene.head, -0.5);
    EXPECT_EQ(d.scene.ortho, 8);
    EXPECT_EQ(d.scene.zoom2, 2.5);
    EXPECT_EQ(d.scene.pitch, 0.5236);
    EXPECT_EQ(d.scene.amb, (ColorRGBA{0.1, 0.2, 0.3, 1}));
    ASSERT_EQ(d.scene.dirlights.size(), 2u);
    EXPECT_EQ(d.scene.dirlights[0].dir, (Point3D{0, 1, 0}));
    EXPECT_EQ(d.scene.dirlights[0].color, (ColorRGBA{0.5, 0.5, 0.5, 1}));
    EXPECT_EQ(d.scene.dirlights[1].dir, (Point3D{0.408, 0.408, 0.816}));

    // Other blocks are not counted: their closing line closes the Scene, and the rest reaches the top level.
    const MqoDocument early = readBody("Scene {\n\tother {\n\t}\n\tzoom2 9\n}\nMaterial 1 {\n\"m\"\n}\n");
    // "zoom2 9" lay after the line that closed the Scene, so zoom2 keeps 5.0; the brace left over
    // at the top level does not stop the Material after it.
    EXPECT_EQ(early.scene.zoom2, 5.0);
    EXPECT_EQ(early.materials.size(), 1u);
    const MqoDocument oneToken = readBody("Scene {\n\tdirlights\n\t\tlight {\n\t\t}\n\tzoom2 9\n}\n");
    EXPECT_TRUE(oneToken.scene.dirlights.empty());
    EXPECT_EQ(oneToken.scene.zoom2, 5.0);
    // Cut short inside a light sub-block: no light, and nothing after it is read.
    const MqoDocument cut = readBody("Scene {\n\tdirlights 1 {\n\t\tlight {\n\t\t\tdir 1 0 0\n");
    EXPECT_TRUE(cut.scene.dirlights.empty());
}

TEST(MqoReader, ObjectChunk) {
    // A tab-separated "visible\t7" does not override visible 0, a bare BVertex line does not stop
    // the read, and the mirror and vertexattr blocks are skipped with their nested blocks, as the
    // face block after them is still read. A blank face line adds a default face; a nameless
    // Object and one named "" both get the empty name.
    const MqoDocument d = readBody(
        "Object \"obj\" {\n\tuid 4\n\tdepth 1\n\tfolding 1\n\tscale 2  3\n\trotation 1 2 3\n\ttranslation 4 5 6\n"
        "\tvisible 0\n\tlocking 1\n\tshading 0\n\tfacet 30.5\n\tcolor 0.1 0.2 0.3\n\tcolor_type 1\n"
        "\tvisible\t7\n\tBVertex\n\n\tmirror 1 {\n\t\tnested {\n\t\t}\n\t}\n"
        "\tvertex 2 {\n\t\t4 5 6\n\t\t1 2\n\n\t\t7 8 9 10\n\t}\n"
        "\tvertexattr {\n\t\tuid {\n\t\t\t1\n\t\t}\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\n\t}\n"
        "}\nObject {\n}\nObject \"\" {\n}\n");
    ASSERT_EQ(d.objects.size(), 3u);
    const MqoObject& o = d.objects[0];
    EXPECT_EQ(o.name, u"obj");
    EXPECT_EQ(o.uid, 4);
    EXPECT_EQ(o.depth, 1);
    EXPECT_EQ(o.folding, 1);
    EXPECT_EQ(o.scale, (Point3D{2, 0, 3}));  // two spaces make an empty token
    EXPECT_EQ(o.rotation, (Point3D{1, 2, 3}));
    EXPECT_EQ(o.translation, (Point3D{4, 5, 6}));
    EXPECT_EQ(o.visible, 0);
    EXPECT_EQ(o.locking, 1);
    EXPECT_EQ(o.shading, 0);
    EXPECT_EQ(o.facet, 30.5);
    EXPECT_EQ(o.color, (ColorRGBA{0.1, 0.2, 0.3, 1}));
    EXPECT_EQ(o.color_type, 1);
    // Each vertex line overwrites only the coordinates it gives: "1 2" keeps z 6 from the line
    // before, the blank line repeats {1, 2, 6}, and the fourth value of "7 8 9 10" is dropped.
    EXPECT_EQ(o.vertices, (s3d::Array<Point3D>{{4, 5, 6}, {1, 2, 6}, {1, 2, 6}, {7, 8, 9}}));
    ASSERT_EQ(o.faces.size(), 2u);
    EXPECT_EQ(o.faces[0].V, (s3d::Array<std::int32_t>{0, 1, 2}));
    EXPECT_TRUE(o.faces[1].V.empty());
    EXPECT_EQ(d.objects[1].name, u"");
    EXPECT_EQ(d.objects[2].name, u"");

    // Counts decide nothing, and a false huge one leaves no reserved memory behind.
    const MqoDocument wrong = readBody(
        "Object {\n\tvertex 2147483647 {\n\t\t1 2 3\n\t}\n\tface -5 {\n\t\t3 V(0 0 0)\n\t\t3 V(0 0 0)\n\t}\n}\n");
    ASSERT_EQ(wrong.objects.size(), 1u);
    EXPECT_EQ(wrong.objects[0].vertices.size(), 1u);
    EXPECT_LT(wrong.objects[0].vertices.capacity(), 16u);
    EXPECT_EQ(wrong.objects[0].faces.size(), 2u);
}

// The tokens each key needs: with that many the key acts, with one fewer the line changes nothing.
TEST(MqoReader, AKeyActsOnlyWithTheTokensItNeeds) {
    enum Where { InScene, InLight, InObject };
    struct Case {
        Where where;
        std::string line;  // exactly the tokens the key needs, each value unlike the default
    };
    const Case cases[] = {
        {InScene, "head 1"},       {InScene, "ortho 1"},        {InScene, "zoom2 1"},
        {InScene, "amb 0 0 0"},    {InLight, "dir 1 1 1"},      {InLight, "color 0 0 0"},
        {InObject, "uid 1"},       {InObject, "depth 1"},       {InObject, "folding 1"},
        {InObject, "scale 2 2 2"}, {InObject, "rotation 2 2 2"}, {InObject, "translation 2 2 2"},
        {InObject, "visible 1"},   {InObject, "locking 1"},     {InObject, "shading 2"},
        {InObject, "facet 1"},     {InObject, "color 0 0 0"},   {InObject, "color_type 1"},
    };
    // Reads a chunk holding only the given line and reports whether any watched field differs from
    // a default-constructed record; a light line sits in a single light block, which at() requires
    // to exist.
    const auto changes = [](Where where, const std::string& line) {
        if (where == InScene) {
            const MqoScene s = readBody("Scene {\n\t" + line + "\n}\n").scene;
            const MqoScene d;
            return std::tie(s.head, s.ortho, s.zoom2, s.amb) != std::tie(d.head, d.ortho, d.zoom2, d.amb);
        }
        if (where == InLight) {
            const MqoDocument doc = readBody("Scene {\n\tdirlights 1 {\n\t\tlight {\n\t\t\t" + line + "\n\t\t}\n\t}\n}\n");
            const MqoLight l = doc.scene.dirlights.at(0), d;
            return std::tie(l.dir, l.color) != std::tie(d.dir, d.color);
        }
        const auto fields = [](const MqoObject& o) {
            return std::tie(o.uid, o.depth, o.folding, o.scale, o.rotation, o.translation, o.visible, o.locking,
                            o.shading, o.facet, o.color, o.color_type);
        };
        return fields(readBody("Object {\n\t" + line + "\n}\n").objects.at(0)) != fields(MqoObject{});
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(changes(c.where, c.line)) << c.line;
        const std::string fewer = c.line.substr(0, c.line.rfind(' '));
        EXPECT_FALSE(changes(c.where, fewer)) << fewer;
    }
}

TEST(MqoReader, BVertexAndCutsEndTheReading) {
    const std::string ex = "MaterialEx2 {\n\tmaterial 0 {\n\t\tshadername \"x\"\n\t}\n}\nMaterial 1 {\n\"m\"\n}\n";
    // Object "b" holding a "BVertex 8 {" line ends the whole read: "b" and "late" are lost and
    // "kept" stays, while material 0 still gets its extension.
    const MqoDocument bvertex = readBody(
        ex + "Object \"kept\" {\n}\nObject \"b\" {\n\tBVertex 8 {\n\t\tVector 8 [96]\n\t}\n}\nObject \"late\" {\n}\n");
    ASSERT_EQ(bvertex.objects.size(), 1u);
    EXPECT_EQ(bvertex.objects[0].name, u"kept");
    ASSERT_TRUE(bvertex.materials[0].ex);
    EXPECT_EQ(bvertex.materials[0].ex->shaderName, u"x");

    // "}" is tested first.
    EXPECT_EQ(readBody("Object {\n\t} BVertex 1\nObject {\n}\n").objects.size(), 2u);

    // Each cut leaves a block open at the end of file: the complete Object "a" stays, the
    // unfinished one is not added, and readBody still expects true.
    for (const char* cut : {"Object {\n\tvertex 2 {\n\t\t1 2 3\n", "Object {\n\tface 1 {\n\t\t3 V(0 1 2)\n",
                            "Object {\n\tmirror {\n", "Object {\n\tvertexattr\n\tuid\n", "Object {\n\tuid 1\n"}) {
        EXPECT_TRUE(readBody(std::string("Object \"a\" {\n}\n") + cut).objects.size() == 1) << cut;
    }
}

TEST(MqoReader, PointParsersKeepMissingCoordinates) {
    Point3D p{4, 5, 6};
    // The point is taken by reference and updated: after " 1 2 " it is {1, 2, 6}, which the empty
    // string then leaves as is.
    EXPECT_EQ(parsePoint3D(p, u" 1 2 "), (Point3D{1, 2, 6}));
    EXPECT_EQ(parsePoint3D(p, u""), (Point3D{1, 2, 6}));
    EXPECT_EQ(parseKeyedPoint3D(p, u"scale 7"), (Point3D{7, 2, 6}));
    EXPECT_EQ(colorFromPoint3D({0.1, 0.2, 0.3}), (ColorRGBA{0.1, 0.2, 0.3, 1}));
}

// Whatever the bytes, the reader gives its boolean: no crash, no hang, no runaway memory.
TEST(MqoReader, BadInputGivesABoolean) {
    // Every prefix of a document holding every chunk: from 20 bytes on the prefix holds the whole
    // "Metasequoia Document" line, which passes even without a line end, so the result is true;
    // shorter ones are false.
    const std::string document = kHead + kEveryChunk;
    for (std::size_t cut = 0; cut <= document.size(); ++cut) {
        MqoDocument d;
        EXPECT_EQ(read(document.substr(0, cut), d), cut >= 20) << cut;
    }
    MqoDocument whole;
    ASSERT_TRUE(read(document, whole));
    ASSERT_EQ(whole.objects.size(), 1u);
    EXPECT_EQ(whole.objects[0].faces[0].UV.size(), 3u);

    // One face line of a million indices: each digit and its space add one index, and the last
    // space before ")" adds none, so exactly 1000000.
    std::string face = kHead + "Object {\n\tface 1 {\n\t\t1000000 V(";
    for (int i = 0; i < 1000000; ++i) face += std::to_string(i % 10) + ' ';
    face += ")\n\t}\n}\n";
    MqoDocument bigFace;
    ASSERT_TRUE(read(face, bigFace));
    ASSERT_EQ(bigFace.objects.size(), 1u);
    EXPECT_EQ(bigFace.objects[0].faces[0].V.size(), 1000000u);  // the space before ")" makes no value

    // 200000 lines that each open a block and never close: the read must still return true, and
    // the Material after them lies inside the open blocks, so none is read.
    std::string nested = kHead + "Deep {\n";
    for (int i = 0; i < 200000; ++i) nested += "{\n";
    MqoDocument deep;
    EXPECT_TRUE(read(nested + "Material 1 {\n\"m\"\n}\n", deep));
    EXPECT_TRUE(deep.materials.empty());

    static const char kBinary[] = "Object \"\x96{\x80\xFF\" {\n\tvertex 1 {\n\t\t\x01\x02\x00 3\n\t}\n}\n";
    // Inputs aimed at time and memory: two 10 MiB lines, a 1 MiB run of "(" in a material line,
    // braces at the top level, the raw-byte chunk and nine bytes that begin with a two-byte
    // signature. Results are not checked; each read only has to return.
    const std::string garbage[] = {
        kHead + std::string(10u << 20, 'x') + "\nMaterial 1 {\n\"" + std::string(10u << 20, 'c') + "\n}\n",
        kHead + "Material 1 {\ncol(" + std::string(1u << 20, '(') + "\n}\n}\n}\n",
        kHead + "}\n}\n{\n}\n}\nObject {\n}\n}\n",
        kHead + std::string(kBinary, sizeof kBinary - 1),
        std::string("\xFE\xFF\0M\0e\0t", 9),
    };
    for (const std::string& bytes : garbage) {
        MqoDocument d;
        read(bytes, d);
    }
}
