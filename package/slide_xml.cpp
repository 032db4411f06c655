/*
 * Builds the XML text of one slide, its dots in one group and its lines in another, as pieces that
 * SlideText makes independently: piece 0 opens the slide and the shape tree, each middle piece
 * holds up to shapesPerPiece shapes of one group, and the last piece closes the tree and the
 * slide. Elements are built as tinyxml2 trees and printed by SlidePrinter at fixed depths, so
 * pieces printed apart nest correctly when joined. Each kind of shape is printed once with marker
 * values, and ShapeText cuts that text around the markers, so later shapes only splice in their
 * own numbers and colour.
 */
#include "package/slide_xml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kit/core/random.hpp"
#include "package/slide_printer.hpp"
#include "package/slide_geometry.hpp"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// About the text of a slide without shapes and of one shape; used to size the output buffers ahead.
constexpr std::size_t emptySlideBytes = 1200;
// Both sizes only feed reserve calls, so an estimate that is too small costs a reallocation, never
// wrong text.
constexpr std::size_t bytesPerShape = 1600;

// The element is made in the parent's own document and appended after any existing children, so
// successive calls give children in call order.
XMLElement* addChild(XMLElement* parent, const char* name) {
    return parent->InsertEndChild(parent->GetDocument()->NewElement(name))->ToElement();
}

// The last byte is kept for the terminator SetAttribute needs; an int32 takes at most 11
// characters (-2147483648), so 15 are ample and to_chars cannot run out of room.
void setInt(XMLElement* element, const char* name, std::int32_t value) {
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    element->SetAttribute(name, text);
}

// No terminator here: only the digits from the buffer's start to the end returned by to_chars are
// appended.
void appendInt(std::string& out, std::int32_t value) {
    char text[16];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// RRGGBB, upper case, with a terminating zero.
std::array<char, 7> hexColor(s3d::Color32 color) {
    // Each channel becomes its high nibble then its low nibble, so r = 0x1F gives '1' then 'F';
    // alpha is dropped.
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[color.r >> 4], digits[color.r & 15], digits[color.g >> 4],
            digits[color.g & 15], digits[color.b >> 4], digits[color.b & 15], '\0'};
}

void setColor(XMLElement* element, s3d::Color32 color) { element->SetAttribute("val", hexColor(color).data()); }

// The returned element is unattached, for the caller to insert; its children come in this order:
// p:cNvPr with the id and an empty name, the kind-specific drawing element, then p:nvPr.
XMLElement* makeNonVisual(XMLDocument& document, const char* name, const char* drawingName, std::int32_t id) {
    XMLElement* properties = document.NewElement(name);
    XMLElement* cNvPr = addChild(properties, "p:cNvPr");
    setInt(cNvPr, "id", id);
    cNvPr->SetAttribute("name", "");
    addChild(properties, drawingName);
    addChild(properties, "p:nvPr");
    return properties;
}

// The four references are appended in the order ln, fill, effect, font; only the fill index and
// the font colour differ between dots ("1", lt1) and lines ("0", tx1).
void addStyle(XMLElement* shape, const char* fillIdx, const char* fontColor) {
    XMLElement* style = addChild(shape, "p:style");
    const auto addRef = [&](const char* name, const char* idx, const char* color) {
        XMLElement* ref = addChild(style, name);
        ref->SetAttribute("idx", idx);
        addChild(ref, "a:schemeClr")->SetAttribute("val", color);
    };
    addRef("a:lnRef", "1", "accent1");
    addRef("a:fillRef", fillIdx, "accent1");
    addRef("a:effectRef", "0", "accent1");
    addRef("a:fontRef", "minor", fontColor);
}

void addPresetGeometry(XMLElement* spPr, const char* preset) {
    XMLElement* geometry = addChild(spPr, "a:prstGeom");
    geometry->SetAttribute("prst", preset);
    addChild(geometry, "a:avLst");
}

// Appends a rectangle p:sp to group, filled with the dot's colour and with no outline. The id is
// passed apart from the shape so a template can be given the marker id.
XMLElement* addDot(XMLElement* group, const DotShape& dot, std::int32_t id) {
    XMLDocument& document = *group->GetDocument();
    XMLElement* shape = addChild(group, "p:sp");
    shape->InsertEndChild(makeNvSpPr(document, id));
    XMLElement* spPr = addChild(shape, "p:spPr");
    spPr->InsertEndChild(makeXfrm(document, false, false, false, dot.x, dot.y, dot.cx, dot.cy));
    addPresetGeometry(spPr, "rect");
    setColor(addChild(addChild(spPr, "a:solidFill"), "a:srgbClr"), dot.color);
    addChild(addChild(spPr, "a:ln"), "a:noFill");
    addStyle(shape, "1", "lt1");
    return shape;
}

// A connector with round caps and width lineWidthEmu; unlike a dot its colour sits on the outline.
// Its flips become attributes of the xfrm, which changes the text's layout, so each flip pair
// needs its own template.
XMLElement* addLine(XMLElement* group, const LineShape& line, std::int32_t id, std::int32_t lineWidthEmu) {
    XMLDocument& document = *group->GetDocument();
    XMLElement* shape = addChild(group, "p:cxnSp");
    shape->InsertEndChild(makeNvCxnSpPr(document, id));
    XMLElement* spPr = addChild(shape, "p:spPr");
    spPr->InsertEndChild(makeXfrm(document, false, line.flipH, line.flipV, line.x, line.y, line.cx, line.cy));
    addPresetGeometry(spPr, "line");
    XMLElement* outline = addChild(spPr, "a:ln");
    outline->SetAttribute("cap", "rnd");
    setInt(outline, "w", lineWidthEmu);
    setColor(addChild(addChild(outline, "a:solidFill"), "a:srgbClr"), line.color);
    addStyle(shape, "0", "tx1");
    return shape;
}

// Shape texts are printed once with markers where the numbers and the colour go, and later filled in: the id, the
// box (x, y, cx, cy) and the colour, in this order, each marker a value found nowhere else in the text.
constexpr std::size_t numberFields = 5, colorField = numberFields, fieldCount = numberFields + 1;
constexpr std::array<std::int32_t, numberFields> numberMarkers = {2100000001, 2100000002, 2100000003, 2100000004,
                                                                  2100000005};
constexpr s3d::Color32 colorMarker{0xAB, 0xCD, 0xEF, 255};

// Pointers in the order x, y, cx, cy, the order of numbers[1..4] and of the markers; for a const
// shape they point to const, as append needs.
template <class Shape>
auto boxOf(Shape& shape) {
    return std::array{&shape.x, &shape.y, &shape.cx, &shape.cy};
}

// `shape` with the box numbers[1..4] (numbers[0] stands for the id) and `color`.
template <class Shape>
Shape withValues(Shape shape, const std::array<std::int32_t, numberFields>& numbers, s3d::Color32 color) {
    const auto box = boxOf(shape);
    for (std::size_t k = 0; k < box.size(); ++k) *box[k] = numbers[k + 1];
    shape.color = color;
    return shape;
}

// A shape's printed text, cut where its fields go. It is printed once from its own tinyxml2 tree by the same printer
// as every other element, with the markers for values, so each shape's bytes are what printing its own tree would
// give; filling in the numbers is what keeps 100,000 shapes from costing 100,000 trees. Without a template (a
// marker not found once, as when the line width equals one) the shapes are printed from their trees.
class ShapeText {
public:
    ShapeText() = default;

    // Each marker is searched with its quotes, so it matches only a whole attribute value; the
    // quotes stay in the neighbouring pieces. A marker missing or found twice leaves m_fields
    // empty and the shape falls back to tree printing. Example: for the text ` id="2100000001"
    // x="2100000002"` the pieces are ` id="`, `" x="` and `"`, with fields 0 and 1.
    explicit ShapeText(const std::string& printed) {
        std::vector<std::pair<std::size_t, std::size_t>> at;  // where each field's value starts, and the field
        std::array<std::size_t, fieldCount> widths{};
        for (std::size_t field = 0; field < fieldCount; ++field) {
            std::string value;
            if (field == colorField)
                value = hexColor(colorMarker).data();
            else
                appendInt(value, numberMarkers[field]);
            const std::string marker = '"' + value + '"';
            const std::size_t i = printed.find(marker);
            if (i == std::string::npos || printed.find(marker, i + 1) != std::string::npos) return;
            // Adding one skips the opening quote, so the position is where the value's characters
            // begin.
            at.push_back({i + 1, field});
            widths[field] = value.size();
        }
        // Sorted by position, because the printed order of id, box and colour need not follow the
        // field order.
        std::sort(at.begin(), at.end());
        std::size_t from = 0;
        for (const auto& [i, field] : at) {
            m_pieces.push_back(printed.substr(from, i - from));
            m_fields.push_back(field);
            // The next piece starts after the marker's own characters; a filled-in value may be
            // shorter or longer without moving any cut.
            from = i + widths[field];
        }
        // The text after the last field, so a completed cut always holds one more piece than
        // fields.
        m_pieces.push_back(printed.substr(from));
    }

    // False for a default ShapeText and for one whose text had a marker missing or repeated.
    bool usable() const { return !m_fields.empty(); }

    template <class Shape>
    void append(std::string& out, const Shape& shape, std::int32_t id) const {
        // numbers[0] is the id and numbers[1..4] the box, matching the marker indices, so each
        // stored field indexes straight into it.
        std::array<std::int32_t, numberFields> numbers{id};
        const auto box = boxOf(shape);
        for (std::size_t k = 0; k < box.size(); ++k) numbers[k + 1] = *box[k];
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            out += m_pieces[i];
            // The colour takes exactly six characters, leaving out the terminator hexColor adds.
            if (m_fields[i] == colorField)
                out.append(hexColor(shape.color).data(), 6);
            else
                appendInt(out, numbers[m_fields[i]]);
        }
        out += m_pieces.back();
    }

private:
    std::vector<std::string> m_pieces;
    std::vector<std::size_t> m_fields;
};

// Depths in the printed text: p:sld 0, p:cSld 1, p:spTree 2, each group 3, so shapes sit at 4.
constexpr int treeDepth = 2, groupDepth = 3;

template <class Add>
std::string printedAlone(Add&& add) {
    XMLDocument document;
    XMLElement* group = document.NewElement("p:grpSp");
    document.InsertEndChild(group);
    SlidePrinter printer(bytesPerShape, groupDepth + 1);
    printer.whole(*add(group));
    return std::move(printer.text());
}

// The group's own properties, its box the whole slide; the start tag is left open for its shapes.
void openGroup(SlidePrinter& printer, XMLElement* group, std::int32_t id) {
    XMLDocument& document = *group->GetDocument();
    group->InsertEndChild(makeNvGrpSpPr(document, id));
    addChild(group, "p:grpSpPr")
        ->InsertEndChild(makeXfrm(document, true, false, false, 0, 0, slide::widthEmu, slide::heightEmu));
    // The children are added first because open prints the start tag together with the children
    // present at that moment.
    printer.open(*group);
}

}  // namespace

XMLElement* makeNvGrpSpPr(XMLDocument& document, std::int32_t id) {
    return makeNonVisual(document, "p:nvGrpSpPr", "p:cNvGrpSpPr", id);
}

XMLElement* makeNvSpPr(XMLDocument& document, std::int32_t id) {
    return makeNonVisual(document, "p:nvSpPr", "p:cNvSpPr", id);
}

XMLElement* makeNvCxnSpPr(XMLDocument& document, std::int32_t id) {
    return makeNonVisual(document, "p:nvCxnSpPr", "p:cNvCxnSpPr", id);
}

// Flip attributes are written only when set; a:off and a:ext come first, and a group also gets
// a:chOff and a:chExt with the same values.
XMLElement* makeXfrm(XMLDocument& document, bool isGroup, bool flipH, bool flipV, std::int32_t x, std::int32_t y,
                     std::int32_t cx, std::int32_t cy) {
    XMLElement* xfrm = document.NewElement("a:xfrm");
    if (flipH) xfrm->SetAttribute("flipH", "1");
    if (flipV) xfrm->SetAttribute("flipV", "1");
    const auto addPair = [&](const char* name, const char* first, std::int32_t a, const char* second,
                             std::int32_t b) {
        XMLElement* pair = addChild(xfrm, name);
        setInt(pair, first, a);
        setInt(pair, second, b);
    };
    addPair("a:off", "x", x, "y", y);
    addPair("a:ext", "cx", cx, "cy", cy);
    if (isGroup) {
        addPair("a:chOff", "x", x, "y", y);
        addPair("a:chExt", "cx", cx, "cy", cy);
    }
    return xfrm;
}

// A dot's text, and a line's for each pair of flips.
struct SlideText::Templates {
    ShapeText dot;
    // Indexed [flipH][flipV], each bool converting to 0 or 1.
    ShapeText line[2][2];
};

namespace {

// Only the templates a non-empty shape list needs are printed; the rest stay default and unusable,
// so piece would print those shapes from trees. Every template uses the marker id, box and colour.
std::unique_ptr<SlideText::Templates> makeTemplates(bool dots, bool lines, std::int32_t lineWidthEmu) {
    auto templates = std::make_unique<SlideText::Templates>();
    const std::int32_t id = numberMarkers[0];
    if (dots)
        templates->dot = ShapeText(printedAlone([&](XMLElement* group) {
            return addDot(group, withValues(DotShape{}, numberMarkers, colorMarker), id);
        }));
    if (lines)
        for (const bool flipH : {false, true})
            for (const bool flipV : {false, true})
                templates->line[flipH][flipV] = ShapeText(printedAlone([&](XMLElement* group) {
                    // The flips are fixed per template since they add attributes rather than
                    // change values.
                    const LineShape line{{}, 0, 0, 0, 0, flipH, flipV};
                    return addLine(group, withValues(line, numberMarkers, colorMarker), id, lineWidthEmu);
                }));
    return templates;
}

}  // namespace

SlideText::~SlideText() = default;

// makeTemplates gets the parameter lineWidthEmu, not the member, because m_templates is declared
// first and so is initialized before m_lineWidthEmu. Piece counts round up: 600 dots at 256 per
// piece give (600 + 255) / 256 = 3. The creation id is drawn once here, so the tail reads the same
// on every call.
SlideText::SlideText(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
                     std::int32_t lineWidthEmu, bool shapeTemplates)
    : m_templates(makeTemplates(shapeTemplates && !dotShapes.empty(), shapeTemplates && !lineShapes.empty(),
                                lineWidthEmu)),
      m_dots(dotShapes),
      m_lines(lineShapes),
      m_lineWidthEmu(lineWidthEmu),
      m_dotPieces((dotShapes.size() + shapesPerPiece - 1) / shapesPerPiece),
      m_linePieces((lineShapes.size() + shapesPerPiece - 1) / shapesPerPiece),
      m_creationId(static_cast<std::int32_t>(s3d::randomUint32(1, 2147483647))) {}

// Head and tail, plus one piece per started run of shapesPerPiece shapes in each group; with no
// shapes at all this is 2.
std::size_t SlideText::pieceCount() const { return 2 + m_dotPieces + m_linePieces; }

// The head and the tail as they are, and each group and shape as long as it gets: printed with the longest numbers
// an int32 has (no id, position or size is longer than the most negative value).
std::uint64_t SlideText::sizeBound() const {
    // At 11 characters, -2147483648 is longer than any other int32 value.
    constexpr std::int32_t longest = std::numeric_limits<std::int32_t>::min();
    constexpr std::array<std::int32_t, numberFields> longestNumbers = {longest, longest, longest, longest, longest};
    // Head and tail hold no shape values, so their actual size is exact; the tail's creation id is
    // already fixed.
    std::uint64_t bound = piece(0).size() + piece(pieceCount() - 1).size();
    // A group with no shapes adds nothing, since no piece prints it. Otherwise its open and close
    // tags, printed at groupDepth with the longest id, add to the shape count times the longest
    // shape's size.
    const auto addGroup = [&](std::size_t shapes, std::size_t shapeBytes) {
        if (shapes == 0) return;
        XMLDocument document;
        XMLElement* group = document.NewElement("p:grpSp");
        document.InsertEndChild(group);
        SlidePrinter printer{emptySlideBytes, groupDepth};
        openGroup(printer, group, longest);
        printer.closeTag("p:grpSp");
        bound += printer.text().size() + std::uint64_t(shapeBytes) * shapes;
    };
    // An all-zero colour serves for the length, since hexColor always gives six characters.
    addGroup(m_dots.size(), printedAlone([&](XMLElement* group) {
                 return addDot(group, withValues(DotShape{}, longestNumbers, {}), longest);
             }).size());
    // Lines take the longest of the four flip pairs, because flips add attributes; the width is
    // the real one, shared by every line.
    std::size_t lineBytes = 0;
    for (const bool flipH : {false, true})
        for (const bool flipV : {false, true})
            lineBytes = std::max(lineBytes, printedAlone([&](XMLElement* group) {
                                                const LineShape line{{}, 0, 0, 0, 0, flipH, flipV};
                                                return addLine(group, withValues(line, longestNumbers, {}), longest,
                                                               m_lineWidthEmu);
                                            }).size());
    addGroup(m_lines.size(), lineBytes);
    return bound;
}

// Ids by position: 1 for the shape tree, then each group's own before its shapes, dots first.
std::string SlideText::piece(std::size_t index) const {
    XMLDocument document;
    // Example: 2 dots give the dot group id 2, the dots 3 and 4, the line group 5 and lines from
    // 6; with no dots the line group takes 2.
    const std::int32_t dotGroupId = 2;
    const std::int32_t lineGroupId = m_dots.empty() ? 2 : 3 + static_cast<std::int32_t>(m_dots.size());

    if (index == 0) {
        SlidePrinter printer{emptySlideBytes};
        printer.declaration(*document.InsertFirstChild(document.NewDeclaration())->ToDeclaration());
        XMLElement* slide = document.NewElement("p:sld");
        slide->SetAttribute("xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main");
        slide->SetAttribute("xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
        slide->SetAttribute("xmlns:p", "http://schemas.openxmlformats.org/presentationml/2006/main");
        document.InsertEndChild(slide);
        // The slide is opened before p:cSld is added, since open also prints whatever children the
        // element already holds.
        printer.open(*slide);
        printer.open(*addChild(slide, "p:cSld"));
        // p:spTree is never inserted into the tree; the printer tracks depth itself, and spTree's
        // own children must exist before it is opened.
        XMLElement* spTree = document.NewElement("p:spTree");
        spTree->InsertEndChild(makeNvGrpSpPr(document, 1));
        addChild(spTree, "p:grpSpPr")->InsertEndChild(makeXfrm(document, true, false, false, 0, 0, 0, 0));
        printer.open(*spTree);
        return std::move(printer.text());
    }
    if (index + 1 == pieceCount()) {
        // Starts one level inside p:spTree, where the head left its printer, so the end tags line
        // up with their start tags.
        SlidePrinter printer{emptySlideBytes, treeDepth + 1};
        printer.closeTag("p:spTree");
        XMLElement* extensions = document.NewElement("p:extLst");
        XMLElement* extension = addChild(extensions, "p:ext");
        extension->SetAttribute("uri", "{BB962C8B-B14F-4D97-AF65-F5344CB8AC3E}");
        XMLElement* creationId = addChild(extension, "p14:creationId");
        creationId->SetAttribute("xmlns:p14", "http://schemas.microsoft.com/office/powerpoint/2010/main");
        setInt(creationId, "val", m_creationId);
        printer.whole(*extensions);
        printer.closeTag("p:cSld");
        XMLElement* colorMapping = document.NewElement("p:clrMapOvr");
        addChild(colorMapping, "a:masterClrMapping");
        printer.whole(*colorMapping);
        printer.closeTag("p:sld");
        // Only the tail calls finish, so the joined text gets its one final CR LF at the very end.
        return printer.finish();
    }

    // A run of one group's shapes; its first piece opens the group and its last closes it.
    const bool dots = index - 1 < m_dotPieces;
    // Example: 600 dots and 10 lines give 3 dot pieces and 1 line piece, 6 in all. Index 3 is dot
    // run 2, shapes 512 to 599, and closes the dot group; index 4 is line run 0, shapes 0 to 9,
    // which both opens and closes the line group.
    const std::size_t run = dots ? index - 1 : index - 1 - m_dotPieces;
    const std::size_t shapes = dots ? m_dots.size() : m_lines.size();
    const std::size_t first = run * shapesPerPiece, last = std::min(shapes, first + shapesPerPiece);
    const std::int32_t groupId = dots ? dotGroupId : lineGroupId;
    SlidePrinter printer{bytesPerShape * (last - first) + emptySlideBytes, groupDepth};
    XMLElement* group = document.NewElement("p:grpSp");
    document.InsertEndChild(group);
    // Later runs only step inside the group that run 0 opened, so their shapes sit at groupDepth +
    // 1, the depth the templates were printed at.
    if (run == 0)
        openGroup(printer, group, groupId);
    else
        printer.enter();
    // A usable template splices values straight into the output; otherwise the shape is built
    // under group, printed and deleted, so the document holds at most one shape tree at a time.
    const auto print = [&](const auto& shape, const ShapeText& text, std::int32_t id, auto&& add) {
        if (text.usable()) return text.append(printer.text(), shape, id);
        XMLElement* element = add();
        printer.whole(*element);
        document.DeleteNode(element);
    };
    for (std::size_t i = first; i < last; ++i) {
        // Ids use the shape's index in its whole list, not in the run, so they do not depend on
        // how the text is split.
        const std::int32_t id = groupId + 1 + static_cast<std::int32_t>(i);
        if (dots) {
            print(m_dots[i], m_templates->dot, id, [&] { return addDot(group, m_dots[i], id); });
        } else {
            const LineShape& line = m_lines[i];
            print(line, m_templates->line[line.flipH][line.flipV], id,
                  [&] { return addLine(group, line, id, m_lineWidthEmu); });
        }
    }
    // Only the run that reaches the end of the list closes the group.
    if (last == shapes) printer.closeTag("p:grpSp");
    return std::move(printer.text());
}

std::string makeSlideXml(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
                         std::int32_t lineWidthEmu) {
    const SlideText text(dotShapes, lineShapes, lineWidthEmu);
    std::string slide;
    // The reserve is only an estimate; the string still grows if it falls short.
    slide.reserve(emptySlideBytes + bytesPerShape * (dotShapes.size() + lineShapes.size()));
    for (std::size_t i = 0; i < text.pieceCount(); ++i) slide += text.piece(i);
    return slide;
}
