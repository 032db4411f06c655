#pragma once

#include <cstddef>
#include <string>

#include <tinyxml2.h>

// Prints tinyxml2 elements in the slide's form: CR LF before every start tag, four spaces per depth, " />" for an
// empty element, attribute values escaped as tinyxml2's own XMLPrinter escapes them, one final CR LF. Only the
// declaration and elements are written; text, comments and other nodes are not. tinyxml2's printer is not used: it
// ends lines with LF and empty elements with "/>". An element can be printed whole, or opened and closed around
// children that are printed one at a time, so a large slide never needs its whole tree at once.
class SlidePrinter {
public:
    explicit SlidePrinter(std::size_t expectedBytes, int depth = 0) : m_depth(depth) { m_out.reserve(expectedBytes); }

    int depth() const { return m_depth; }
    std::string& text() { return m_out; }

    void declaration(const tinyxml2::XMLDeclaration& declaration);

    // The start tag and the children the element holds so far; the end tag comes with close.
    void open(const tinyxml2::XMLElement& element);
    void close(const tinyxml2::XMLElement& element) { closeTag(element.Name()); }
    // The end tag of an element opened in an earlier piece of the text.
    void closeTag(const char* name);
    // Inside an element opened in an earlier piece of the text.
    void enter() { ++m_depth; }

    void whole(const tinyxml2::XMLElement& element);

    std::string finish();

private:
    void newLine();
    void startTag(const tinyxml2::XMLElement& element);
    void appendEscaped(const char* value);

    std::string m_out;
    int m_depth = 0;
};
