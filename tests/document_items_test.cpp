/*
 * Tests parseMaterialLine and parseFaceLine, which pull items such as col(...) or V(...) out of
 * one line into an MqoMaterial or MqoFace and keep the defaults where an item is missing or
 * malformed. Table-driven cases fix how each item is found, converted and split into values, and
 * that extra spaces and huge lines change nothing. The last test rebuilds every item as a
 * std::wregex, checks that kMaterialItems and kFaceItems hold the same items in the same order,
 * and compares searchItem and searchLeadingQuote with regex_search on thousands of random lines.
 */
#include "document/mqo_items.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using s3d::ColorRGBA;
using s3d::Point2D;
using s3d::String;
using s3d::StringView;

namespace {

// Opaque white, the col a material keeps when no col item is read.
const ColorRGBA kWhite{1, 1, 1, 1};

}  // namespace

TEST(MaterialLine, EmptyAndNamelessLinesKeepTheDefaults) {
    // No line here starts with a closed quoted name, and the unclosed quote also leaves col(
    // without its parenthesis, so nothing is read.
    for (StringView line : {StringView(u""), StringView(u"   \t"), StringView(u"plain words"),
                            StringView(u"\"unclosed name col(1 0 0 1")}) {
        const MqoMaterial m = parseMaterialLine(line);
        EXPECT_EQ(m.name, u"mat");
        EXPECT_EQ(m.shader, -1);
        EXPECT_EQ(m.col, kWhite);
        EXPECT_EQ(m.dif, 0.8);
        EXPECT_EQ(m.amb, 0.6);
        EXPECT_FALSE(m.tex || m.aplane || m.bump || m.ex);
    }
}

TEST(MaterialLine, ReadsEveryItem) {
    const MqoMaterial m = parseMaterialLine(
        u"\t\"skin\" shader(3) dbls(1) col(0.5 0.25 0.125 0.75) dif(0.9) amb(0.4) emi(0.1) spc(0.2) "
        u"power(30) reflect(0.3) refract(1.5) vcol(1) tex(\"C:\\tex\\a.png\") aplane(\"\") bump(\"b.png\")\r");
    EXPECT_EQ(m.name, u"skin");
    EXPECT_EQ(m.shader, 3);
    EXPECT_EQ(m.dbls, 1);
    EXPECT_EQ(m.col, (ColorRGBA{0.5, 0.25, 0.125, 0.75}));
    // col gives its colour to spc_col and amb_col with alpha 1; the tex path keeps its
    // backslashes, and aplane("") gives a present empty string.
    EXPECT_EQ(m.spc_col, (ColorRGBA{0.5, 0.25, 0.125, 1}));
    EXPECT_EQ(m.amb_col, (ColorRGBA{0.5, 0.25, 0.125, 1}));
    EXPECT_EQ(m.dif, 0.9);
    EXPECT_EQ(m.amb, 0.4);
    EXPECT_EQ(m.emi, 0.1);
    EXPECT_EQ(m.spc, 0.2);
    EXPECT_EQ(m.power, 30.0);
    EXPECT_EQ(m.reflect, 0.3);
    EXPECT_EQ(m.refract, 1.5);
    EXPECT_EQ(m.tex, String(u"C:\\tex\\a.png"));
    EXPECT_EQ(m.aplane, String(u""));
    EXPECT_EQ(m.bump, String(u"b.png"));
}

TEST(MaterialLine, ItemEdgeCases) {
    struct Case {
        StringView line;
        String name;
        ColorRGBA col, spc_col, amb_col;
        std::int32_t shader;
        double dif;
    };
    const ColorRGBA red{1, 0, 0, 1};
    // Each item is searched for alone, its first match wins, and a bad value there leaves the
    // default rather than trying a later match: col must hold four values (a fifth is ignored),
    // shader needs digits only, and dif reads the leading number of whatever lies inside. A col
    // search can land inside spc_col( or vcol(, so spc_col(0.1 0.2 0.3 0.4) sets col as well. COL
    // and shader(-1) match nothing.
    const Case cases[] = {
        {u"\"\" col(1 0 0 1)", u"", red, red, red, -1, 0.8},
        {u"\"a\" col(1 0 0 1) spc_col(0 1 0)", u"a", red, {0, 1, 0, 1}, red, -1, 0.8},
        {u"vcol(1) col(1 0 0 1)", u"mat", kWhite, kWhite, kWhite, -1, 0.8},  // the end of vcol( comes first
        {u"col(0.5 0.5 0.5)", u"mat", kWhite, kWhite, kWhite, -1, 0.8},
        {u"col(1 0 0 1 9)", u"mat", red, red, red, -1, 0.8},
        // The col search finds the end of amb_col( first, sees three pieces and gives up.
        {u"amb_col(0.1 0.2 0.3) col(1 0 0 1)", u"mat", kWhite, kWhite, {0.1, 0.2, 0.3, 1}, -1, 0.8},
        {u"spc_col(0.1 0.2 0.3 0.4)", u"mat", {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.3, 1}, {0.1, 0.2, 0.3, 1}, -1, 0.8},
        {u"col( 1 0 0 1)", u"mat", red, red, red, -1, 0.8},  // spaces separate values and stand for none
        {u"col(1 0  0)", u"mat", kWhite, kWhite, kWhite, -1, 0.8},
        {u"COL(1 0 0 1) shader(-1)", u"mat", kWhite, kWhite, kWhite, -1, 0.8},
        {u"shader(2x) shader(4)", u"mat", kWhite, kWhite, kWhite, 4, 0.8},
        {u"dif(0.5 junk) dif(0.1)", u"mat", kWhite, kWhite, kWhite, -1, 0.5},
        {u"dif() dif(0.1)", u"mat", kWhite, kWhite, kWhite, -1, 0.1},
        {u"dif(0.3", u"mat", kWhite, kWhite, kWhite, -1, 0.8},
        {u"\"dif(0.2)\" dif(0.7)", u"dif(0.2)", kWhite, kWhite, kWhite, -1, 0.2},  // items inside the name count
        {u" \"n\" dif(0.2)", u"n", kWhite, kWhite, kWhite, -1, 0.2},   // trimmed before the name test
        {u"x \"n\"", u"mat", kWhite, kWhite, kWhite, -1, 0.8},
        {u"\"n\" dif(0.5\u0000) dif(0.1)", u"n", kWhite, kWhite, kWhite, -1, 0.8},  // read up to the NUL
    };
    for (const auto& c : cases) {
        const MqoMaterial m = parseMaterialLine(c.line);
        const std::string where = s3d::toUtf8(c.line);
        EXPECT_EQ(m.name, c.name) << where;
        EXPECT_EQ(m.col, c.col) << where;
        EXPECT_EQ(m.spc_col, c.spc_col) << where;
        EXPECT_EQ(m.amb_col, c.amb_col) << where;
        EXPECT_EQ(m.shader, c.shader) << where;
        EXPECT_EQ(m.dif, c.dif) << where;
    }
    // tex needs the closing quote right before its parenthesis, so tex("a.png"x) fails and the
    // unclosed tex("b finds nothing; in the next line the second tex is the first match.
    EXPECT_FALSE(parseMaterialLine(u"tex(\"a.png\"x) tex(\"b").tex.has_value());
    EXPECT_EQ(parseMaterialLine(u"tex(\"a\"x) tex(\"b\")").tex, String(u"b"));
}

TEST(FaceLine, ItemsAndTheirConversions) {
    using Ints = std::vector<std::int32_t>;
    using Points = std::vector<Point2D>;
    struct Case {
        StringView line;
        Ints V;
        std::int32_t M, uid;
        Points UV;
        std::vector<double> CRS;
    };
    // The count before V( is never checked against the list. Integers read as toInt32 does, so
    // 0x10 is 16, 3.7 is 3, M(010) is octal 8 and M(09) reads 0; M and UID need digits, so a sign
    // or space makes them miss and keep 0 and -1. UV pairs its values and drops an odd last one: 3
    // UV(0.5 1.5 2.5 3 4) gives two points, while the V search, landing inside UV(, truncates the
    // same five values to 0 1 2 3 4. Item names are case-sensitive.
    const Case cases[] = {
        {u"", {}, 0, -1, {}, {}},
        {u"3 V(0 1 2) M(1) UV(0 0.5 1 0.5 0.25 1)", {0, 1, 2}, 1, -1, {{0, 0.5}, {1, 0.5}, {0.25, 1}}, {}},
        {u"4 V(0 1 2)", {0, 1, 2}, 0, -1, {}, {}},
        {u"3 UV(0.5 1.5 2.5 3 4)", {0, 1, 2, 3, 4}, 0, -1, {{0.5, 1.5}, {2.5, 3}}, {}},  // V found inside UV(
        {u"V(0 1 2 )", {0, 1, 2}, 0, -1, {}, {}},
        {u"V( 0 1)", {0, 1}, 0, -1, {}, {}},
        {u"V( )", {}, 0, -1, {}, {}},
        {u"V(1 2) UV( 0.5 )", {1, 2}, 0, -1, {}, {}},
        {u"V(0\t1 2)", {0, 2}, 0, -1, {}, {}},  // a tab separates nothing
        {u"V(0x10 -2 3.7)", {16, -2, 3}, 0, -1, {}, {}},
        {u"V(1 2) UV(0.5)", {1, 2}, 0, -1, {}, {}},
        {u"M(-1)", {}, 0, -1, {}, {}},
        {u"M( 1)", {}, 0, -1, {}, {}},
        {u"M(010)", {}, 8, -1, {}, {}},
        {u"M(09)", {}, 0, -1, {}, {}},
        {u"M(1) M(2)", {}, 1, -1, {}, {}},
        {u"M(x) M(2)", {}, 2, -1, {}, {}},
        {u"M(\uFF11) M(3)", {}, 3, -1, {}, {}},  // only 0 to 9 match the digit class
        {u"UID(7) M(2)", {}, 2, 7, {}, {}},
        {u"UID(7)", {}, 0, 7, {}, {}},
        {u"m(1) v(1 2)", {}, 0, -1, {}, {}},
        {u"CRS(1 0.5 -2)", {}, 0, -1, {}, {1, 0.5, -2}},
        {u"V(1 2", {}, 0, -1, {}, {}},
    };
    for (const auto& c : cases) {
        const MqoFace f = parseFaceLine(c.line);
        const std::string where = s3d::toUtf8(c.line);
        EXPECT_EQ(f.V, c.V) << where;
        EXPECT_EQ(f.M, c.M) << where;
        EXPECT_EQ(f.uid, c.uid) << where;
        EXPECT_EQ(f.UV, c.UV) << where;
        EXPECT_EQ(f.CRS, c.CRS) << where;
    }
}

// Real files write "V( 0 1 2)" and double spaces in lists: every spacing reads as the single-spaced line does.
TEST(ListItems, ExtraSpacesChangeNothing) {
    const StringView materials[] = {
        u"\"m\" col(1 0.5 0.25 0.75) spc_col(0.1 0.2 0.3) amb_col(0.4 0.5 0.6) dif(0.9) power(5)",
        u"\"m\" col( 1 0.5 0.25 0.75) spc_col( 0.1 0.2 0.3) amb_col( 0.4 0.5 0.6) dif( 0.9) power( 5)",
        u"\"m\" col(1 0.5 0.25 0.75 ) spc_col(0.1 0.2 0.3 ) amb_col(0.4 0.5 0.6 ) dif(0.9 ) power(5 )",
        u"\"m\" col(1  0.5  0.25   0.75) spc_col(0.1  0.2  0.3) amb_col(0.4   0.5  0.6) dif(0.9) power(5)",
        u"\"m\"  col(  1 0.5  0.25 0.75  )  spc_col(   0.1 0.2  0.3 ) amb_col( 0.4  0.5 0.6  ) dif(  0.9  ) power( 5 )",
    };
    // Only the fields these lines set are compared, all at once as a tuple.
    const auto materialFields = [](const MqoMaterial& m) {
        return std::tuple(m.name, m.col, m.spc_col, m.amb_col, m.dif, m.power);
    };
    // The first, single-spaced line is the reference; its col is checked so that agreement cannot
    // come from every line failing alike.
    const MqoMaterial singleMaterial = parseMaterialLine(materials[0]);
    EXPECT_EQ(singleMaterial.col, (ColorRGBA{1, 0.5, 0.25, 0.75}));
    for (const StringView line : materials)
        EXPECT_EQ(materialFields(parseMaterialLine(line)), materialFields(singleMaterial)) << s3d::toUtf8(line);

    const StringView faces[] = {
        u"3 V(0 1 2) M(1) UID(4) UV(0 0.5 1 0.5 0.25 1) CRS(1 0.5 -2)",
        u"3 V( 0 1 2) M(1) UID(4) UV( 0 0.5 1 0.5 0.25 1) CRS( 1 0.5 -2)",
        u"3 V(0 1 2 ) M(1) UID(4) UV(0 0.5 1 0.5 0.25 1 ) CRS(1 0.5 -2 )",
        u"3 V(0  1   2) M(1) UID(4) UV(0  0.5 1   0.5 0.25  1) CRS(1  0.5   -2)",
        u"3  V(  0 1  2  )  M(1) UID(4)  UV(   0 0.5  1 0.5 0.25 1   ) CRS(  1   0.5 -2 )",
    };
    const auto faceFields = [](const MqoFace& f) { return std::tuple(f.V, f.M, f.uid, f.UV, f.CRS); };
    // Checked too, so that an empty V on every line could not pass.
    const MqoFace singleFace = parseFaceLine(faces[0]);
    EXPECT_EQ(singleFace.V, (std::vector<std::int32_t>{0, 1, 2}));
    for (const StringView line : faces)
        EXPECT_EQ(faceFields(parseFaceLine(line)), faceFields(singleFace)) << s3d::toUtf8(line);
}

TEST(FaceLine, HugeItemsStayLinear) {
    // Lines that sent the standard regular expression engine into a stack overflow or quadratic time.
    String line = u"3 V(";
    // A million values and a final 1, 1000001 in all.
    for (int i = 0; i < 1000000; ++i) line += u"7 ";
    line += u"1)";
    EXPECT_EQ(parseFaceLine(line).V.size(), 1000001u);
    String unclosed;
    // No closing parenthesis anywhere, so no item can match however many openings a search tries.
    for (int i = 0; i < 500000; ++i) unclosed += u"V(M(UV(";
    const MqoFace f = parseFaceLine(unclosed);
    EXPECT_TRUE(f.V.empty() && f.UV.empty());
    String quotes;
    // Each tex("" is followed by x instead of ), so no tex ever matches.
    for (int i = 0; i < 300000; ++i) quotes += u"tex(\"\"x";
    EXPECT_FALSE(parseMaterialLine(quotes).tex.has_value());
}

namespace {

struct Row {
    // An ECMAScript expression for one item and the table name it must line up with.
    const wchar_t* regex;
    StringView name;
};

// Copies one code unit per wchar_t, which keeps positions equal to the String's for the characters
// the generated lines use.
std::wstring wide(StringView text) { return std::wstring(text.begin(), text.end()); }

// Names in table order, so equal vectors prove the same items in the same order.
std::vector<StringView> namesOf(std::span<const Row> rows) {
    std::vector<StringView> names;
    for (const Row& row : rows) names.push_back(row.name);
    return names;
}

template <class Record>
std::vector<StringView> namesOf(std::span<const MqoItem<Record>> items) {
    std::vector<StringView> names;
    for (const MqoItem<Record>& item : items) names.push_back(item.pattern.name);
    return names;
}

}  // namespace

// Every matcher must find exactly what an ECMAScript search of its item's expression finds.
TEST(ItemSearch, AgreesWithTheRegularExpressionOnGeneratedLines) {
    const Row materialRows[] = {
        {LR"(shader\((\d+)\))", u"shader"},
        {LR"(dbls\((\d+)\))", u"dbls"},
        {LR"(col\(([^\)]+)\))", u"col"},
        {LR"(spc_col\(([^\)]+)\))", u"spc_col"},
        {LR"(amb_col\(([^\)]+)\))", u"amb_col"},
        {LR"(dif\(([^\)]+)\))", u"dif"},
        {LR"(amb\(([^\)]+)\))", u"amb"},
        {LR"(emi\(([^\)]+)\))", u"emi"},
        {LR"(spc\(([^\)]+)\))", u"spc"},
        {LR"(power\(([^\)]+)\))", u"power"},
        {LR"(reflect\(([^\)]+)\))", u"reflect"},
        {LR"(refract\(([^\)]+)\))", u"refract"},
        {LR"(tex\(\"([^\"]*)\"\))", u"tex"},
        {LR"(aplane\(\"([^\"]*)\"\))", u"aplane"},
        {LR"(bump\(\"([^\"]*)\"\))", u"bump"},
    };
    const Row faceRows[] = {
        {LR"(V\(([^\)]+)\))", u"V"},
        {LR"(M\((\d+)\))", u"M"},
        {LR"(UID\((\d+)\))", u"UID"},
        {LR"(UV\(([^\)]+)\))", u"UV"},
        {LR"(CRS\(([^\)]+)\))", u"CRS"},
    };
    // The tables hold exactly these items, in the order they are searched.
    ASSERT_EQ(namesOf(kMaterialItems), namesOf(materialRows));
    ASSERT_EQ(namesOf(kFaceItems), namesOf(faceRows));
    // Each expression paired with the matcher it is checked against; nullptr stands for the
    // leading-name search.
    std::vector<std::pair<std::wregex, const MqoItemPattern*>> searches;
    searches.emplace_back(LR"(^\"([^\"]*)\")", nullptr);  // the leading name
    for (std::size_t r = 0; r < std::size(materialRows); ++r)
        searches.emplace_back(materialRows[r].regex, &kMaterialItems[r].pattern);
    for (std::size_t r = 0; r < std::size(faceRows); ++r) searches.emplace_back(faceRows[r].regex, &kFaceItems[r].pattern);

    // Lines of items, half-formed items and noise: names (whole or cut), parentheses, quotes, digits, spaces.
    const StringView names[] = {
        u"shader", u"dbls", u"col", u"spc_col", u"amb_col", u"dif", u"amb", u"emi", u"spc", u"power",
        u"reflect", u"refract", u"tex", u"aplane", u"bump", u"V", u"M", u"UID", u"UV", u"CRS", u"vcol",
        u"U", u"ID", u"sp", u"c_", u"Col", u"m",
    };
    // Space and quote appear twice, doubling their odds; tab, carriage return, a full-width digit
    // and a non-ASCII letter probe what counts as a digit or separator.
    const StringView values[] = {
        u"0", u"1", u"9", u"12", u" ", u" ", u"\"", u"\"", u"(", u")", u"-", u".", u"x", u"\t", u"\r",
        u"{", u"}", u"\uFF11", u"本", u"\\",
    };
    // A fixed seed makes every run generate the same lines.
    std::mt19937 random(20240607);
    // Uniform in 0 to n-1; n must not be zero.
    const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    int matches = 0;
    for (int i = 0; i < 8000; ++i) {
        String line;
        // Zero to five segments, so empty lines occur too; each is a bare value one time in four,
        // or else a name usually followed by "(", up to four values, sometimes quotes, usually
        // ")".
        for (std::size_t segments = below(6); segments > 0; --segments) {
            if (below(4) == 0) {
                line += values[below(std::size(values))];
                continue;
            }
            line += names[below(std::size(names))];
            if (below(8) != 0) line += u'(';
            if (below(3) == 0) line += u'"';
            for (std::size_t n = below(5); n > 0; --n) line += values[below(std::size(values))];
            if (below(3) == 0) line += u'"';
            if (below(5) != 0) line += u')';
        }
        const std::wstring target = wide(line);
        for (std::size_t r = 0; r < searches.size(); ++r) {
            const auto& [regex, pattern] = searches[r];
            std::wsmatch expected;
            const bool found = std::regex_search(target, expected, regex);
            // Found or not, start, length and first capture must all equal the regular
            // expression's.
            const s3d::Optional<MqoItemMatch> actual = pattern ? searchItem(line, *pattern) : searchLeadingQuote(line);
            // ASSERT ends the test at the first disagreement, since a missing match leaves nothing
            // to compare.
            ASSERT_EQ(actual.has_value(), found) << s3d::toUtf8(line) << " row " << r;
            if (!found) continue;
            ++matches;
            EXPECT_EQ(actual->position, static_cast<std::size_t>(expected.position(0))) << s3d::toUtf8(line);
            EXPECT_EQ(actual->length, static_cast<std::size_t>(expected.length(0))) << s3d::toUtf8(line);
            EXPECT_EQ(wide(actual->capture), expected.str(1)) << s3d::toUtf8(line);
        }
    }
    // Guards against a generator that rarely forms an item, which would make agreement trivial.
    EXPECT_GT(matches, 3000) << "the generated lines should hold items often";
}
