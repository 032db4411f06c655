/*
 * Reads a written package's slide1.xml and flattens its shape tree into SlideShape records in
 * document order. readSlideShapes finds the member, parses it and hands p:cSld/p:spTree to
 * readShapes. readShapes descends into every p:grpSp and records each p:sp as a filled square and
 * each p:cxnSp as a connector. The path helper walks a chain of first children by name and yields
 * null once any step is missing.
 */
#include "tests/slide_shapes.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "tests/package_support.hpp"

namespace {

using tinyxml2::XMLElement;

XMLElement* path(XMLElement* e, std::initializer_list<const char*> names) {
    // Once a step finds no child, e stays null for all remaining names.
    for (const char* name : names) e = e ? e->FirstChildElement(name) : nullptr;
    return e;
}

void readShapes(XMLElement* group, std::vector<SlideShape>& shapes) {
    for (XMLElement* e = group->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string name = e->Name();
        if (name == "p:grpSp") {
            readShapes(e, shapes);
            continue;
        }
        if (name != "p:sp" && name != "p:cxnSp") continue;
        SlideShape s;
        s.connector = name == "p:cxnSp";
        XMLElement* xfrm = path(e, {"p:spPr", "a:xfrm"});
        // BoolAttribute gives false when the flip attribute is absent, which is how unflipped
        // shapes are printed.
        s.flipH = xfrm->BoolAttribute("flipH");
        s.flipV = xfrm->BoolAttribute("flipV");
        s.x = xfrm->FirstChildElement("a:off")->IntAttribute("x");
        s.y = xfrm->FirstChildElement("a:off")->IntAttribute("y");
        s.cx = xfrm->FirstChildElement("a:ext")->IntAttribute("cx");
        s.cy = xfrm->FirstChildElement("a:ext")->IntAttribute("cy");
        // A connector's colour sits inside its a:ln, while a square's sits directly under spPr; a
        // shape without a solid fill gets an empty colour.
        XMLElement* fill = s.connector ? path(e, {"p:spPr", "a:ln", "a:solidFill", "a:srgbClr"})
                                       : path(e, {"p:spPr", "a:solidFill", "a:srgbClr"});
        s.color = fill ? fill->Attribute("val") : "";
        if (s.connector) s.width = path(e, {"p:spPr", "a:ln"})->IntAttribute("w");
        shapes.push_back(s);
    }
}

}  // namespace

std::vector<SlideShape> readSlideShapes(const std::filesystem::path& package) {
    std::vector<SlideShape> shapes;
    for (const ZipMember& member : readZipMembers(package)) {
        // Only the slide member is parsed; the first member with that name ends the search.
        if (member.name != "ppt/slides/slide1.xml") continue;
        tinyxml2::XMLDocument slide;
        if (slide.Parse(member.bytes.data(), member.bytes.size()) != tinyxml2::XML_SUCCESS) {
            ADD_FAILURE() << "the slide is not well-formed XML";
            return shapes;
        }
        readShapes(path(slide.RootElement(), {"p:cSld", "p:spTree"}), shapes);
        return shapes;
    }
    // This is reached only when no member has the slide's name.
    ADD_FAILURE() << "no slide in " << package;
    return shapes;
}
