#include "package/slide_xml.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/core/random.hpp"
#include "package/slide_geometry.hpp"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Text of every shape but the numbers; used to size the output buffers ahead.
constexpr std::size_t emptySlideBytes = 1200;
constexpr std::size_t bytesPerShape = 1600;
// No shape takes more, whatever its numbers.
constexpr std::size_t maxBytesPerShape = 2048;

XMLElement* addChild(XMLElement* parent, const char* name) {
    return parent->InsertEndChild(parent->GetDocument()->NewElement(name))->ToElement();
}

void setInt(XMLElement* element, const char* name, std::int32_t value) {
    char text[16];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    element->SetAttribute(name, text);
}

// RRGGBB, upper case, with a terminating zero.
std::array<char, 7> hexColor(s3d::Color32 color) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[color.r >> 4], digits[color.r & 15], digits[color.g >> 4],
            digits[color.g & 15], digits[color.b >> 4], digits[color.b & 15], '\0'};
}

void setColor(XMLElement* element, s3d::Color32 color) { element->SetAttribute("val", hexColor(color).data()); }

XMLElement* makeNonVisual(XMLDocument& document, const char* name, const char* drawingName, std::int32_t id) {
    XMLElement* properties = document.NewElement(name);
    XMLElement* cNvPr = addChild(properties, "p:cNvPr");
    setInt(cNvPr, "id", id);
    cNvPr->SetAttribute("name", "");
    addChild(properties, drawingName);
    addChild(properties, "p:nvPr");
    return properties;
}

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

// Writes the printed form: CR LF before every start tag, four spaces per depth, " />" for empty elements, one
// final CR LF; only the declaration and elements are written. An element can be printed whole, or opened and
// closed around children that are printed one at a time, so a large slide never needs its whole tree at once.
class Printer {
public:
    explicit Printer(std::size_t expectedBytes, int depth = 0) : m_depth(depth) { m_out.reserve(expectedBytes); }

    int depth() const { return m_depth; }
    std::string& text() { return m_out; }

    void declaration(const tinyxml2::XMLDeclaration& declaration) {
        m_out += "<?";
        m_out += declaration.Value();
        m_out += "?>";
    }

    // The start tag and the children the element holds so far; the end tag comes with close.
    void open(const XMLElement& element) {
        startTag(element);
        m_out += '>';
        ++m_depth;
        for (const auto* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
            whole(*child);
    }

    void close(const XMLElement& element) { closeTag(element.Name()); }

    // The end tag of an element opened in an earlier piece of the text.
    void closeTag(const char* name) {
        --m_depth;
        newLine();
        m_out += "</";
        m_out += name;
        m_out += '>';
    }

    // Inside an element opened in an earlier piece of the text.
    void enter() { ++m_depth; }

    void whole(const XMLElement& element) {
        if (!element.FirstChildElement()) {
            startTag(element);
            m_out += " />";
        } else {
            open(element);
            close(element);
        }
    }

    std::string finish() {
        m_out += "\r\n";
        return std::move(m_out);
    }

private:
    void newLine() {
        m_out += "\r\n";
        m_out.append(static_cast<std::size_t>(m_depth) * 4, ' ');
    }

    void startTag(const XMLElement& element) {
        newLine();
        m_out += '<';
        m_out += element.Name();
        for (const auto* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
            m_out += ' ';
            m_out += attribute->Name();
            m_out += "=\"";
            m_out += attribute->Value();
            m_out += '"';
        }
    }

    std::string m_out;
    int m_depth = 0;
};

// A shape's printed text, cut where its numbers and colour go. It is printed once through the same tree and printer
// as every other element, with marker values found nowhere else in it, so each shape's bytes are what printing its
// own tree would give; filling in the numbers is what keeps 100,000 shapes from costing 100,000 trees.
class ShapeText {
public:
    static constexpr std::int32_t markerId = 2100000001;

    template <class Shape>
    static Shape probe(Shape shape) {
        shape.x = 2100000002;
        shape.y = 2100000003;
        shape.cx = 2100000004;
        shape.cy = 2100000005;
        shape.color = {0xAB, 0xCD, 0xEF, 255};
        return shape;
    }

    explicit ShapeText(const std::string& printed) {
        const std::pair<Field, std::string> markers[] = {{Field::id, "\"2100000001\""}, {Field::x, "\"2100000002\""},
                                                         {Field::y, "\"2100000003\""},  {Field::cx, "\"2100000004\""},
                                                         {Field::cy, "\"2100000005\""}, {Field::color, "\"ABCDEF\""}};
        std::vector<std::pair<std::size_t, Field>> at;
        for (const auto& [field, marker] : markers) {
            const std::size_t i = printed.find(marker);
            // A marker seen twice (a line width that happens to equal one) would be cut wrongly: no template then.
            if (i == std::string::npos || printed.find(marker, i + 1) != std::string::npos) return;
            at.push_back({i + 1, field});  // just after the opening quote
        }
        std::sort(at.begin(), at.end());
        std::size_t from = 0;
        for (const auto& [i, field] : at) {
            m_pieces.push_back(printed.substr(from, i - from));
            m_fields.push_back(field);
            from = i + (field == Field::color ? 6 : 10);
        }
        m_pieces.push_back(printed.substr(from));
    }

    bool usable() const { return !m_fields.empty(); }

    template <class Shape>
    void append(std::string& out, const Shape& shape, std::int32_t id) const {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            out += m_pieces[i];
            switch (m_fields[i]) {
                case Field::id: appendInt(out, id); break;
                case Field::x: appendInt(out, shape.x); break;
                case Field::y: appendInt(out, shape.y); break;
                case Field::cx: appendInt(out, shape.cx); break;
                case Field::cy: appendInt(out, shape.cy); break;
                case Field::color: appendColor(out, shape.color); break;
            }
        }
        out += m_pieces.back();
    }

private:
    enum class Field { id, x, y, cx, cy, color };

    static void appendInt(std::string& out, std::int32_t value) {
        char text[16];
        out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
    }
    static void appendColor(std::string& out, s3d::Color32 color) { out.append(hexColor(color).data(), 6); }

    std::vector<std::string> m_pieces;
    std::vector<Field> m_fields;
};

constexpr int treeDepth = 2, groupDepth = 3;

template <class Add>
std::string printedAlone(Add&& add) {
    XMLDocument document;
    XMLElement* group = document.NewElement("p:grpSp");
    document.InsertEndChild(group);
    Printer printer(bytesPerShape, groupDepth + 1);
    printer.whole(*add(group));
    return std::move(printer.text());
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
    std::optional<ShapeText> dot;
    std::optional<ShapeText> line[2][2];
};

namespace {

std::unique_ptr<SlideText::Templates> makeTemplates(bool dots, bool lines, std::int32_t lineWidthEmu) {
    auto templates = std::make_unique<SlideText::Templates>();
    if (dots)
        templates->dot.emplace(printedAlone([](XMLElement* group) {
            return addDot(group, ShapeText::probe(DotShape{}), ShapeText::markerId);
        }));
    if (lines)
        for (const bool flipH : {false, true})
            for (const bool flipV : {false, true})
                templates->line[flipH][flipV].emplace(printedAlone([&](XMLElement* group) {
                    return addLine(group, ShapeText::probe(LineShape{{}, 0, 0, 0, 0, flipH, flipV}),
                                   ShapeText::markerId, lineWidthEmu);
                }));
    return templates;
}

}  // namespace

SlideText::~SlideText() = default;

SlideText::SlideText(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
                     std::int32_t lineWidthEmu)
    : m_templates(makeTemplates(!dotShapes.empty(), !lineShapes.empty(), lineWidthEmu)),
      m_dots(dotShapes),
      m_lines(lineShapes),
      m_lineWidthEmu(lineWidthEmu),
      m_dotPieces((dotShapes.size() + shapesPerPiece - 1) / shapesPerPiece),
      m_linePieces((lineShapes.size() + shapesPerPiece - 1) / shapesPerPiece),
      m_creationId(static_cast<std::int32_t>(s3d::randomUint32(1, 2147483647))) {}

std::size_t SlideText::pieceCount() const { return 2 + m_dotPieces + m_linePieces; }

std::uint64_t SlideText::sizeBound() const {
    return emptySlideBytes + std::uint64_t(maxBytesPerShape) * (m_dots.size() + m_lines.size());
}

// Ids by position: 1 for the shape tree, then each group's own before its shapes, dots first.
std::string SlideText::piece(std::size_t index) const {
    XMLDocument document;
    const std::int32_t dotGroupId = 2;
    const std::int32_t lineGroupId = m_dots.empty() ? 2 : 3 + static_cast<std::int32_t>(m_dots.size());

    if (index == 0) {
        Printer printer{emptySlideBytes};
        printer.declaration(*document.InsertFirstChild(document.NewDeclaration())->ToDeclaration());
        XMLElement* slide = document.NewElement("p:sld");
        slide->SetAttribute("xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main");
        slide->SetAttribute("xmlns:r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
        slide->SetAttribute("xmlns:p", "http://schemas.openxmlformats.org/presentationml/2006/main");
        document.InsertEndChild(slide);
        printer.open(*slide);
        printer.open(*addChild(slide, "p:cSld"));
        XMLElement* spTree = document.NewElement("p:spTree");
        spTree->InsertEndChild(makeNvGrpSpPr(document, 1));
        addChild(spTree, "p:grpSpPr")->InsertEndChild(makeXfrm(document, true, false, false, 0, 0, 0, 0));
        printer.open(*spTree);
        return std::move(printer.text());
    }
    if (index + 1 == pieceCount()) {
        Printer printer{emptySlideBytes, treeDepth + 1};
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
        return printer.finish();
    }

    // A run of one group's shapes; its first piece opens the group and its last closes it.
    const bool dots = index - 1 < m_dotPieces;
    const std::size_t run = dots ? index - 1 : index - 1 - m_dotPieces;
    const std::size_t shapes = dots ? m_dots.size() : m_lines.size();
    const std::size_t first = run * shapesPerPiece, last = std::min(shapes, first + shapesPerPiece);
    const std::int32_t groupId = dots ? dotGroupId : lineGroupId;
    Printer printer{bytesPerShape * (last - first) + emptySlideBytes, groupDepth};
    XMLElement* group = document.NewElement("p:grpSp");
    document.InsertEndChild(group);
    if (run == 0) {
        group->InsertEndChild(makeNvGrpSpPr(document, groupId));
        addChild(group, "p:grpSpPr")
            ->InsertEndChild(makeXfrm(document, true, false, false, 0, 0, slide::widthEmu, slide::heightEmu));
        printer.open(*group);
    } else {
        printer.enter();
    }
    for (std::size_t i = first; i < last; ++i) {
        const std::int32_t id = groupId + 1 + static_cast<std::int32_t>(i);
        if (dots) {
            m_templates->dot->append(printer.text(), m_dots[i], id);
            continue;
        }
        const LineShape& line = m_lines[i];
        if (const ShapeText& text = *m_templates->line[line.flipH][line.flipV]; text.usable()) {
            text.append(printer.text(), line, id);
            continue;
        }
        XMLElement* shape = addLine(group, line, id, m_lineWidthEmu);
        printer.whole(*shape);
        document.DeleteNode(shape);
    }
    if (last == shapes) printer.closeTag("p:grpSp");
    return std::move(printer.text());
}

std::string makeSlideXml(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
                         std::int32_t lineWidthEmu) {
    const SlideText text(dotShapes, lineShapes, lineWidthEmu);
    std::string slide;
    slide.reserve(emptySlideBytes + bytesPerShape * (dotShapes.size() + lineShapes.size()));
    for (std::size_t i = 0; i < text.pieceCount(); ++i) slide += text.piece(i);
    return slide;
}
