/*
 * Builds a catalogue of malformed Metasequoia texts, each kept as a named maker that produces its
 * bytes only when called, so a test can build one document alone or all of them through
 * `mqoOddDocuments`. Every text starts from the same two-line CRLF header, most wrap their body in
 * one object closed by "Eof", and the repeated parts grow with `lines`. Each document also carries
 * a stated longest line in bytes that is never below 64.
 */
#pragma once

// Documents of odd shape, as broken exporters and hand edits leave them: empty and blank lines in every kind of
// block, very long lines, counts that lie and blocks that never close. `lines` sets their size.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

struct MqoOddDocument {
    std::string name;
    std::string bytes;
    // For the long-line documents this is set from the maker's estimate: "a long vertex line" with
    // lines = 1000 holds 2007 bytes before its CRLF and gets 2010.
    std::size_t longestLine = 0;  // in bytes
};

// Each document with the maker of its text, so that a caller may make one alone.
struct MqoOddMaker {
    std::string name;
    std::function<MqoOddDocument()> make;
};

// Each lambda captures its helpers and `lines` by copy, so the returned makers stay valid after
// this function returns.
inline std::vector<MqoOddMaker> mqoOddDocumentMakers(std::size_t lines) {
    const std::string head = "Metasequoia Document\r\nFormat Text Ver 1.1\r\n";
    const auto object = [head](const std::string& body) { return head + "Object \"o\" {\r\n" + body + "}\r\nEof\r\n"; };
    const auto repeat = [](const std::string& line, std::size_t n) {
        std::string text;
        text.reserve(line.size() * n);
        for (std::size_t i = 0; i < n; ++i) text += line;
        return text;
    };
    const std::string vertices = "\tvertex 3 {\r\n\t\t1 2 3\r\n\t\t4 5 6\r\n\t\t7 8 9\r\n\t}\r\n";
    // `lines` repetitions of " 7", which is 2 * lines bytes.
    const auto longList = [=] { return repeat(" 7", lines); };
    const auto longWord = [=] { return std::string(2 * lines, 'x'); };
    std::vector<MqoOddMaker> d;
    // The maker captures `name` and the text generator by value and builds the text only when
    // `make` is called; the `max` with 64 is also the value every document gets when no longest
    // line is passed.
    const auto add = [&](std::string name, std::function<std::string()> bytes, std::size_t longestLine = 0) {
        d.push_back({name, [=] { return MqoOddDocument{name, bytes(), std::max<std::size_t>(longestLine, 64)}; }});
    };
    // Bare "\n" lines inside a CRLF file, so both line endings appear in the same block.
    add("empty lines in a vertex block",
        [=] { return object("\tvertex 3 {\r\n\t\t1 2 3\r\n" + repeat("\n", lines) + "\t}\r\n"); });
    add("blank lines in a vertex block",
        [=] { return object("\tvertex 3 {\r\n" + repeat(" \t \r\n", lines) + "\t}\r\n"); });
    add("empty lines in a face block",
        [=] { return object(vertices + "\tface 1 {\r\n" + repeat("\n", lines) + "\t}\r\n"); });
    add("blank lines in a face block",
        [=] { return object(vertices + "\tface 1 {\r\n" + repeat("\t \r\n", lines) + "\t}\r\n"); });
    add("blank lines in an object", [=] { return object(repeat("  \t\r\n", lines) + vertices); });
    add("empty lines at the top level", [=] { return head + repeat("\r\n", lines) + "Eof\r\n"; });
    add("blank lines in a scene", [=] { return head + "Scene {\r\n" + repeat("\t \r\n", lines) + "}\r\nEof\r\n"; });
    add("blank lines in a skipped block",
        [=] { return head + "BackImage {\r\n" + repeat("\t \r\n", lines) + "}\r\nEof\r\n"; });
    add("blank lines in an extension chunk",
        [=] { return head + "MaterialEx2 {\r\n\tmaterial 0 {\r\n" + repeat(" \r\n", lines) + "\t}\r\n}\r\nEof\r\n"; });
    add("a long vertex line", [=] { return object("\tvertex 1 {\r\n\t\t1 2 3" + longList() + "\r\n\t}\r\n"); },
        2 * lines + 10);
    add("a long face line",
        [=] { return object(vertices + "\tface 1 {\r\n\t\t3 V(0 1 2" + longList() + ") M(0)\r\n\t}\r\n"); },
        2 * lines + 20);
    add("a long word in a face line",
        [=] { return object(vertices + "\tface 1 {\r\n\t\t3 V(0 1 2) " + longWord() + "\r\n\t}\r\n"); },
        2 * lines + 20);
    add("a long line at the top level", [=] { return head + longWord() + "\r\nEof\r\n"; }, 2 * lines);
    add("a long line in an object", [=] { return object("\t" + longWord() + "\r\n" + vertices); }, 2 * lines);
    // The block declares 3 vertices but holds `lines` rows.
    add("a vertex block longer than its count",
        [=] { return object("\tvertex 3 {\r\n" + repeat("1 2 3\n", lines) + "\t}\r\n"); });
    // Declares 2 faces but holds lines / 2 of them.
    add("a face block longer than its count",
        [=] { return object(vertices + "\tface 2 {\r\n" + repeat("3 V(0 1 2)\n", lines / 2) + "\t}\r\n"); });
    // Each object claims 4000000 faces and holds one; there are max(lines / 4096, 16) objects, so
    // lines = 1000000 gives 244 objects and lines = 10000 gives 16.
    add("objects that overstate their face counts", [=] {
        std::string text = head;
        for (std::size_t i = 0; i < std::max<std::size_t>(lines / 4096, 16); ++i) {
            text += "Object \"o\" {\r\n" + vertices + "\tface 4000000 {\r\n\t\t3 V(0 1 2) M(0) UV(0 0 1 0 0 1) CRS(1 1 1)\r\n\t}\r\n}\r\n";
        }
        return text + "Eof\r\n";
    });
    // Both declared counts far exceed the rows present: one vertex row and no face rows.
    add("a count far above the lines",
        [=] { return object("\tvertex 2147483647 {\r\n\t\t1 2 3\r\n\t}\r\n\tface 99999999 {\r\n\t}\r\n"); });
    // These texts stop mid-block, with no closing brace and no "Eof".
    add("a vertex block that never closes",
        [=] { return head + "Object \"o\" {\r\n\tvertex 3 {\r\n" + repeat("\t\t1 2 3\r\n", lines / 2); });
    add("a face block that never closes", [=] {
        return head + "Object \"o\" {\r\n" + vertices + "\tface 3 {\r\n" + repeat("\t\t3 V(0 1 2)\r\n", lines / 4);
    });
    add("a skipped block that never closes",
        [=] { return head + "Blob {\r\n" + repeat("\t\t{ 1 2 3\r\n", lines / 2); });
    return d;
}

// Builds every document at once; holding all of them in memory grows with `lines`.
inline std::vector<MqoOddDocument> mqoOddDocuments(std::size_t lines) {
    std::vector<MqoOddDocument> documents;
    for (const MqoOddMaker& maker : mqoOddDocumentMakers(lines)) documents.push_back(maker.make());
    return documents;
}
