#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "kit/core/color.hpp"
#include "kit/core/types.hpp"

// All positions and sizes in EMU, origin at the slide's top-left corner, y downward.
struct DotShape {
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;
    s3d::Color32 color;  // alpha is not written: every dot is opaque
};

struct LineShape {
    s3d::Color32 color;
    std::int32_t x = 0, y = 0, cx = 0, cy = 0;  // the line's bounding box
    // The preset line runs top-left to bottom-right; exactly one flip picks the other diagonal.
    bool flipH = false;
    bool flipV = false;
};

// The text of ppt/slides/slide1.xml in pieces that can be made in any order and on several threads at once:
// the head, the shapes a few hundred at a time, the tail. Joined in order they are makeSlideXml's text. The creation
// id is drawn once, by the constructor. The shapes must outlive it.
// The elements are built as tinyxml2 trees and printed by SlidePrinter, not by tinyxml2's own printer; a shape is
// printed as a template once per slide and its numbers and colour are filled in for each shape.
class SlideText {
public:
    static constexpr std::size_t shapesPerPiece = 256;

    // `shapeTemplates` false prints every shape from its own tree instead of filling in a printed template; the
    // text is the same, only tests need it.
    SlideText(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
              std::int32_t lineWidthEmu, bool shapeTemplates = true);
    ~SlideText();
    std::size_t pieceCount() const;
    std::string piece(std::size_t index) const;
    // Bytes the whole text takes at most, whatever the shapes' numbers.
    std::uint64_t sizeBound() const;

    struct Templates;

private:
    std::unique_ptr<const Templates> m_templates;
    const s3d::Array<DotShape>& m_dots;
    const s3d::Array<LineShape>& m_lines;
    std::int32_t m_lineWidthEmu;
    std::size_t m_dotPieces, m_linePieces;
    std::int32_t m_creationId;
};

// The whole text of ppt/slides/slide1.xml: the dots in one group, then the lines in another, every connector
// `lineWidthEmu` wide. A new random creation id on every call; otherwise equal input gives equal bytes.
std::string makeSlideXml(const s3d::Array<DotShape>& dotShapes, const s3d::Array<LineShape>& lineShapes,
                         std::int32_t lineWidthEmu);

// New, unattached elements of `document`.
tinyxml2::XMLElement* makeNvGrpSpPr(tinyxml2::XMLDocument& document, std::int32_t id);
tinyxml2::XMLElement* makeNvSpPr(tinyxml2::XMLDocument& document, std::int32_t id);
tinyxml2::XMLElement* makeNvCxnSpPr(tinyxml2::XMLDocument& document, std::int32_t id);
// A group's xfrm repeats the box as chOff/chExt, so its children use slide coordinates.
tinyxml2::XMLElement* makeXfrm(tinyxml2::XMLDocument& document, bool isGroup, bool flipH, bool flipV,
                               std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy);

