/*
 * Pins the slide text that makeSlideXml and SlideText produce. Small cases are compared byte for
 * byte with golden files and large ones by size and CRC-32, in both cases after the creation id,
 * which changes on every call, is masked. Further tests check that a slide never exceeds its
 * sizeBound and that printing from templates and from trees gives the same bytes. Others check
 * that the element builders return unattached subtrees with the expected children and that
 * SlidePrinter escapes attributes as tinyxml2 does.
 */
#include "package/slide_xml.hpp"
#include "package/slide_printer.hpp"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// TESSALINE_SOURCE_DIR points at the source tree, so renewed golden files land in the folder kept
// with the sources.
const std::filesystem::path goldenFolder = std::filesystem::path(TESSALINE_SOURCE_DIR) / "tests" / "golden";

std::string readGolden(const std::string& name) {
    // A missing file leaves the stream empty and the function returns "", which
    // MatchesGoldenSlides rejects.
    std::ifstream in(goldenFolder / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The id's digits must follow exactly this text; a slide printed with other spacing would not be
// found and would be compared with its id intact.
constexpr std::string_view creationIdPrefix =
    R"(<p14:creationId xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main" val=")";

// Splits the slide into its text with the creation id's digits replaced by "CREATION_ID", and that id.
std::pair<std::string, long long> splitCreationId(std::string slide) {
    const std::size_t start = slide.find(creationIdPrefix);
    // -1 marks a slide without the element, and a real id is at least 1.
    if (start == std::string::npos) return {slide, -1};
    const std::size_t digits = start + creationIdPrefix.size();
    const std::size_t end = slide.find('"', digits);
    long long id = -1;
    // If the digits do not parse, from_chars leaves id at -1; the text is masked either way.
    std::from_chars(slide.data() + digits, slide.data() + end, id);
    // For example, val="123" becomes val="CREATION_ID", and 123 is returned.
    slide.replace(digits, end - digits, "CREATION_ID");
    return {slide, id};
}

struct GoldenCase {
    const char* file;
    s3d::Array<DotShape> dots;
    s3d::Array<LineShape> lines;
    std::int32_t lineWidthEmu;
};

const GoldenCase goldenCases[] = {
    {"empty.xml", {}, {}, 12700},
    // Negative positions, zero extents, channels below 16; alpha is never written.
    {"dots.xml",
     {{-12700, -1, 0, 0, {1, 2, 3, 0}}, {288000, 144000, 72000, 72000, {255, 128, 0, 255}}},
     {},
     12700},
    {"lines.xml",
     {},
     {{{0, 0, 0, 255}, 0, 0, 9144000, 0, false, false},
      {{10, 200, 15, 255}, -500, 100, 0, 300, false, true},
      {{255, 255, 255, 0}, 100, -200, 300, 400, true, true}},
     3175},
    // The connector with flipH is the shape of the published excerpt.
    {"dots_and_lines.xml",
     {{0, 0, 144000, 144000, {255, 0, 0, 255}}, {144000, 0, 144000, 144000, {0, 0, 255, 255}}},
     {{{0, 0, 0, 255}, 288000, 144000, 72000, 144000, true, false}, {{0, 128, 0, 255}, 0, 0, 0, 0, false, false}},
     12700},
};

TEST(SlideXml, MatchesGoldenSlides) {
    for (const auto& c : goldenCases) {
        SCOPED_TRACE(c.file);
        const auto [slide, id] = splitCreationId(makeSlideXml(c.dots, c.lines, c.lineWidthEmu));
        // To renew the files after a deliberate change of the slide, run once with TESSALINE_WRITE_GOLDEN set.
        if (std::getenv("TESSALINE_WRITE_GOLDEN")) std::ofstream(goldenFolder / c.file, std::ios::binary) << slide;
        const std::string golden = readGolden(c.file);
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(slide, golden);
    }
}

// Slides of many shapes are made in pieces; joined, they must give the bytes that printing the slide whole gave (the
// sizes and CRC-32 were taken from that earlier builder), with every piece boundary inside a group.
TEST(SlideXml, LargeSlidesPrintAsTheyDidWhole) {
    s3d::Array<DotShape> dots;
    s3d::Array<LineShape> lines;
    // The fixed seed gives the same shapes in every run, and with them the same sizes and CRCs.
    std::uint32_t state = 99;
    // next(range) yields values from -range/3 to range - range/3 - 1. For 256 that is -85 to 170,
    // and uint8_t wraps the negative ones, so -85 becomes 171. next(2) yields 0 or 1, because 2 /
    // 3 is 0.
    const auto next = [&](std::uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return std::int32_t((state >> 8) % range) - std::int32_t(range / 3);
    };
    for (int i = 0; i < 700; ++i)
        dots.push_back({next(9000000), next(5000000), next(200000), next(200000),
                        {std::uint8_t(next(256)), std::uint8_t(next(256)), std::uint8_t(next(256)), 255}});
    for (int i = 0; i < 700; ++i)
        lines.push_back({{std::uint8_t(next(256)), std::uint8_t(next(256)), std::uint8_t(next(256)), 255},
                         next(9000000), next(5000000), next(400000), next(400000), next(2) == 1, next(2) == 1});
    const struct {
        const char* name;
        bool dots, lines;
        std::size_t size;
        unsigned long crc;
    } cases[] = {
        {"dots and lines", true, true, 2114750, 0x974d4093},
        {"lines", false, true, 1063189, 0xec2b41ad},
        {"dots", true, false, 1052150, 0x6d616c16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string slide = makeSlideXml(c.dots ? dots : s3d::Array<DotShape>{}, c.lines ? lines : s3d::Array<LineShape>{},
                                         12700);
        // + 5 steps over the text val=" so that only the digits are replaced; the id is masked
        // because it changes between calls.
        const std::size_t id = slide.find("val=\"", slide.find("p14:creationId")) + 5;
        slide.replace(id, slide.find('"', id) - id, "ID");
        EXPECT_EQ(slide.size(), c.size);
        // crc32 starting from 0 is zlib's standard CRC-32 over the whole text.
        EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(slide.data()), uInt(slide.size())), c.crc);
    }
}

// Any line width prints as any other, whatever value it has.
TEST(SlideXml, EveryLineWidthPrintsTheSameWay) {
    // Coordinates near the int32 maximum check that long numbers pass through unchanged beside the
    // width.
    const s3d::Array<LineShape> lines{{{1, 2, 3, 255}, 2100000002, 5, 2100000004, 7, true, false},
                                      {{4, 5, 6, 255}, 8, 9, 10, 11, false, true}};
    std::string expected = makeSlideXml({}, lines, 12700);
    for (const std::int32_t width : {2100000002, 2100000001, -1, 0}) {
        std::string slide = makeSlideXml({}, lines, width);
        std::string widened = expected;
        // at + 3 skips the text w=" and 5 is the length of "12700", so w="12700" with width -1
        // becomes w="-1". The search resumes at the edited attribute, which no longer matches.
        for (std::size_t at = widened.find("w=\"12700\""); at != std::string::npos; at = widened.find("w=\"12700\"", at))
            widened.replace(at + 3, 5, std::to_string(width));
        // Only the w attributes may differ; the creation id is masked on both sides.
        EXPECT_EQ(splitCreationId(slide).first, splitCreationId(widened).first) << width;
    }
}

std::string joined(const SlideText& text) {
    std::string slide;
    // Joining the pieces in order gives the whole slide text.
    for (std::size_t i = 0; i < text.pieceCount(); ++i) slide += text.piece(i);
    return slide;
}

// The bound covers the group headers as well as the shapes, whatever their numbers and however many of each kind.
TEST(SlideXml, NoSlideIsLargerThanItsBound) {
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();
    // The int32 extremes and -1 give the longest digit strings, with and without minus signs.
    for (const std::int32_t value : {low, high, -1}) {
        const DotShape dot{value, value, value, value, {255, 255, 255, 255}};
        // 0, 1, 2 and 300 shapes of each kind cover empty groups, single shapes and slides made of
        // several pieces.
        for (std::size_t dots : {0u, 1u, 2u, 300u}) {
            for (std::size_t lines : {0u, 1u, 2u, 300u}) {
                for (const bool flip : {false, true}) {
                    const LineShape line{{255, 255, 255, 255}, value, value, value, value, flip, flip};
                    const s3d::Array<DotShape> dotShapes(dots, dot);
                    const s3d::Array<LineShape> lineShapes(lines, line);
                    const SlideText text(dotShapes, lineShapes, value);
                    EXPECT_LE(joined(text).size(), text.sizeBound())
                        << dots << " dots, " << lines << " lines at " << value << (flip ? ", flipped" : "");
                }
            }
        }
    }
}

// Shapes are filled into templates printed once, or, where a template cannot be made, printed from their trees:
// either way gives the same bytes, for dots and for lines of every flip, whatever their numbers and line width.
TEST(SlideXml, TemplatesPrintWhatTheTreesPrint) {
    constexpr std::int32_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t high = std::numeric_limits<std::int32_t>::max();
    s3d::Array<DotShape> dots;
    s3d::Array<LineShape> lines;
    const std::int32_t values[] = {low, -1, 0, 7, 2100000001, 2100000005, high};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // Each value is paired with the one three places further on, so 7 values give 7 dots and,
        // with four flip combinations each, 28 lines.
        const std::int32_t a = values[i], b = values[(i + 3) % std::size(values)];
        const s3d::Color32 color{std::uint8_t(i * 40), 0xCD, std::uint8_t(255 - i), 255};
        dots.push_back({a, b, b, a, color});
        for (const bool flipH : {false, true})
            for (const bool flipV : {false, true}) lines.push_back({color, b, a, a, b, flipH, flipV});
    }
    dots.push_back({0, 0, 1, 1, {0xAB, 0xCD, 0xEF, 255}});  // the colour the templates are printed with
    // Appending 600 copies brings the lines to 628, enough for more than one piece.
    for (std::size_t n = 0; n < 600; ++n) lines.push_back(lines[n % lines.size()]);  // more than one piece
    for (const std::int32_t width : {12700, low, 0, 2100000001, 2100000003}) {
        SCOPED_TRACE(width);
        // The two texts differ only in SlideText's last argument; the creation ids are masked
        // before the comparison.
        const std::string fromTemplates = joined(SlideText(dots, lines, width));
        const std::string fromTrees = joined(SlideText(dots, lines, width, false));
        EXPECT_EQ(splitCreationId(fromTemplates).first, splitCreationId(fromTrees).first);
    }
}

TEST(SlideXml, ConnectorWithFlipHPrintsLikeThePublishedExcerpt) {
    const std::string slide =
        makeSlideXml({}, {{{0, 0, 0, 255}, 288000, 144000, 72000, 144000, true, false}}, 12700);
    const std::string excerpt =
        "\r\n                    <p:spPr>"
        "\r\n                        <a:xfrm flipH=\"1\">"
        "\r\n                            <a:off x=\"288000\" y=\"144000\" />"
        "\r\n                            <a:ext cx=\"72000\" cy=\"144000\" />"
        "\r\n                        </a:xfrm>"
        "\r\n                        <a:prstGeom prst=\"line\">"
        "\r\n                            <a:avLst />"
        "\r\n                        </a:prstGeom>"
        "\r\n                        <a:ln cap=\"rnd\" w=\"12700\">"
        "\r\n                            <a:solidFill>"
        "\r\n                                <a:srgbClr val=\"000000\" />"
        "\r\n                            </a:solidFill>"
        "\r\n                        </a:ln>"
        "\r\n                    </p:spPr>\r\n";
    EXPECT_NE(slide.find(excerpt), std::string::npos) << slide;
}

TEST(SlideXml, CallsDifferOnlyInTheCreationIdWhichStaysInRange) {
    const s3d::Array<DotShape> dots{{1, 2, 3, 4, {5, 6, 7, 8}}};
    const auto [first, firstId] = splitCreationId(makeSlideXml(dots, {}, 3175));
    bool idChanged = false;
    // Eight more calls must each print the same masked text and an id from 1 to 2147483647, and at
    // least one id must differ from the first.
    for (int i = 0; i < 8; ++i) {
        const auto [next, id] = splitCreationId(makeSlideXml(dots, {}, 3175));
        EXPECT_EQ(next, first);
        EXPECT_GE(id, 1);
        EXPECT_LE(id, 2147483647);
        idChanged = idChanged || id != firstId;
    }
    EXPECT_TRUE(idChanged);
}

TEST(SlideXml, ElementBuildersAreUnattachedAndDifferOnlyInNames) {
    tinyxml2::XMLDocument document;
    const struct {
        tinyxml2::XMLElement* element;
        const char* name;
        const char* drawing;
    } cases[] = {
        {makeNvGrpSpPr(document, 7), "p:nvGrpSpPr", "p:cNvGrpSpPr"},
        {makeNvSpPr(document, -3), "p:nvSpPr", "p:cNvSpPr"},
        {makeNvCxnSpPr(document, 2147483647), "p:nvCxnSpPr", "p:cNvCxnSpPr"},
    };
    const char* ids[] = {"7", "-3", "2147483647"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // A null parent means the builder returned the subtree without attaching it to the
        // document.
        EXPECT_EQ(c.element->Parent(), nullptr);
        EXPECT_STREQ(c.element->Name(), c.name);
        const auto* cNvPr = c.element->FirstChildElement();
        ASSERT_NE(cNvPr, nullptr);
        EXPECT_STREQ(cNvPr->Name(), "p:cNvPr");
        EXPECT_STREQ(cNvPr->Attribute("id"), ids[i]);
        EXPECT_STREQ(cNvPr->Attribute("name"), "");
        EXPECT_STREQ(cNvPr->NextSiblingElement()->Name(), c.drawing);
        EXPECT_STREQ(cNvPr->NextSiblingElement()->NextSiblingElement()->Name(), "p:nvPr");
        EXPECT_EQ(cNvPr->NextSiblingElement()->NextSiblingElement()->NextSiblingElement(), nullptr);
        // DeleteNode frees each unattached subtree, so the document does not keep all three.
        document.DeleteNode(c.element);
    }
}

// Joins the names of the direct children with single spaces, for example "a:off a:ext".
std::string childNames(const tinyxml2::XMLElement& element) {
    std::string names;
    for (const auto* c = element.FirstChildElement(); c; c = c->NextSiblingElement())
        names += (names.empty() ? "" : " ") + std::string(c->Name());
    return names;
}

TEST(SlideXml, XfrmWritesOnlyTheFlipsThatAreSet) {
    tinyxml2::XMLDocument document;
    const struct {
        bool flipH, flipV;
        const char* first;  // name of the first attribute, or null
        int count;
    } cases[] = {
        {false, false, nullptr, 0}, {false, true, "flipV", 1}, {true, false, "flipH", 1}, {true, true, "flipH", 2}};
    // Each flip that is set is written with the value "1", and flipH comes first when both are
    // set.
    for (const auto& c : cases) {
        const auto* xfrm = makeXfrm(document, false, c.flipH, c.flipV, 1, 2, 3, 4);
        int count = 0;
        for (const auto* a = xfrm->FirstAttribute(); a; a = a->Next()) {
            EXPECT_STREQ(a->Value(), "1");
            ++count;
        }
        EXPECT_EQ(count, c.count) << c.flipH << c.flipV;
        if (c.first) {
            EXPECT_STREQ(xfrm->FirstAttribute()->Name(), c.first);
        }
        EXPECT_EQ(childNames(*xfrm), "a:off a:ext");
    }
    // The group form adds a:chOff and a:chExt after a:off and a:ext, and the child offset repeats
    // the offset, as "-1" shows.
    const auto* group = makeXfrm(document, true, false, false, -1, -2, 3, 4);
    EXPECT_EQ(childNames(*group), "a:off a:ext a:chOff a:chExt");
    EXPECT_STREQ(group->FirstChildElement("a:chOff")->Attribute("x"), "-1");
}

// The builder's values need no escaping, but the printer takes any tree: what it is handed is escaped as tinyxml2's
// own printer escapes it, in the slide's own line form.
TEST(SlidePrinter, EscapesAttributeValuesAsTinyxml2Does) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* element = document.NewElement("a:e");
    element->SetAttribute("plain", "http://x/y?z=1;{A-B}");
    element->SetAttribute("marked", "a\"b&c'd<e>f&amp;");
    element->SetAttribute("empty", "");
    tinyxml2::XMLPrinter reference;
    element->Accept(&reference);
    // tinyxml2 writes the self-closing tag without a space before "/>" and ends it with a line
    // feed.
    std::string expected = reference.CStr();  // <a:e plain="..." marked="..." empty=""/> and a line feed
    // rfind cuts off the "/>" and the line feed; the slide form opens with a CRLF and eight spaces
    // and closes with " />" and a CRLF.
    expected = "\r\n        " + expected.substr(0, expected.rfind("/>")) + " />\r\n";
    SlidePrinter printer(0, 2);
    printer.whole(*element);
    EXPECT_EQ(printer.finish(), expected);
    // Double and single quotes, the ampersand, both angle brackets and an already escaped "&amp;"
    // must all come out escaped.
    EXPECT_NE(expected.find("marked=\"a&quot;b&amp;c&apos;d&lt;e&gt;f&amp;amp;\""), std::string::npos) << expected;
}

}  // namespace
