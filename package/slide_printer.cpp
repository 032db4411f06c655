/*
 * Prints a tinyxml2 element tree into a string, one tag per line, with CRLF endings and four
 * spaces per level of depth. open writes a start tag and its child elements and leaves the depth
 * raised until closeTag lowers it. whole writes a childless element as a self-closing tag. Only
 * child elements are visited.
 */
#include "package/slide_printer.hpp"

#include <cstring>
#include <utility>

using tinyxml2::XMLElement;

void SlidePrinter::declaration(const tinyxml2::XMLDeclaration& declaration) {
    m_out += "<?";
    m_out += declaration.Value();
    m_out += "?>";
}

void SlidePrinter::open(const XMLElement& element) {
    startTag(element);
    m_out += '>';
    ++m_depth;
    for (const auto* child = element.FirstChildElement(); child; child = child->NextSiblingElement()) whole(*child);
}

void SlidePrinter::closeTag(const char* name) {
    // Depth drops before the line break, so the end tag lines up with its start tag.
    --m_depth;
    newLine();
    m_out += "</";
    m_out += name;
    m_out += '>';
}

void SlidePrinter::whole(const XMLElement& element) {
    if (!element.FirstChildElement()) {
        startTag(element);
        m_out += " />";
    } else {
        open(element);
        close(element);
    }
}

std::string SlidePrinter::finish() {
    m_out += "\r\n";
    return std::move(m_out);
}

void SlidePrinter::newLine() {
    m_out += "\r\n";
    // At depth 2 the line starts with 8 spaces.
    m_out.append(static_cast<std::size_t>(m_depth) * 4, ' ');
}

void SlidePrinter::startTag(const XMLElement& element) {
    newLine();
    m_out += '<';
    m_out += element.Name();
    for (const auto* attribute = element.FirstAttribute(); attribute; attribute = attribute->Next()) {
        m_out += ' ';
        m_out += attribute->Name();
        m_out += "=\"";
        appendEscaped(attribute->Value());
        m_out += '"';
    }
}

// The five characters tinyxml2 writes as entities in an attribute value; every other byte goes as it is.
void SlidePrinter::appendEscaped(const char* value) {
    for (;;) {
        // For a<b the run before '<' is "a", then "&lt;" and "b" follow, and the terminating null
        // returns.
        const std::size_t plain = std::strcspn(value, "\"&'<>");
        m_out.append(value, plain);
        value += plain;
        switch (*value) {
            case '\0': return;
            case '"': m_out += "&quot;"; break;
            case '&': m_out += "&amp;"; break;
            case '\'': m_out += "&apos;"; break;
            case '<': m_out += "&lt;"; break;
            case '>': m_out += "&gt;"; break;
        }
        ++value;
    }
}
