#pragma once

// Documents of odd shape, as broken exporters and hand edits leave them: empty and blank lines in every kind of
// block, very long lines, counts that lie and blocks that never close. `lines` sets their size.

#include <string>
#include <vector>

struct MqoOddDocument {
    std::string name;
    std::string bytes;
    std::size_t longestLine = 0;  // in bytes
};

inline std::vector<MqoOddDocument> mqoOddDocuments(std::size_t lines) {
    const std::string head = "Metasequoia Document\r\nFormat Text Ver 1.1\r\n";
    const auto object = [&](const std::string& body) { return head + "Object \"o\" {\r\n" + body + "}\r\nEof\r\n"; };
    const auto repeat = [](const std::string& line, std::size_t n) {
        std::string text;
        text.reserve(line.size() * n);
        for (std::size_t i = 0; i < n; ++i) text += line;
        return text;
    };
    const std::string vertices = "\tvertex 3 {\r\n\t\t1 2 3\r\n\t\t4 5 6\r\n\t\t7 8 9\r\n\t}\r\n";
    const std::string longList = repeat(" 7", lines);
    const std::string longWord(2 * lines, 'x');
    std::vector<MqoOddDocument> d = {
        {"empty lines in a vertex block", object("\tvertex 3 {\r\n\t\t1 2 3\r\n" + repeat("\n", lines) + "\t}\r\n")},
        {"blank lines in a vertex block", object("\tvertex 3 {\r\n" + repeat(" \t \r\n", lines) + "\t}\r\n")},
        {"empty lines in a face block", object(vertices + "\tface 1 {\r\n" + repeat("\n", lines) + "\t}\r\n")},
        {"blank lines in a face block", object(vertices + "\tface 1 {\r\n" + repeat("\t \r\n", lines) + "\t}\r\n")},
        {"blank lines in an object", object(repeat("  \t\r\n", lines) + vertices)},
        {"empty lines at the top level", head + repeat("\r\n", lines) + "Eof\r\n"},
        {"blank lines in a scene", head + "Scene {\r\n" + repeat("\t \r\n", lines) + "}\r\nEof\r\n"},
        {"blank lines in a skipped block", head + "BackImage {\r\n" + repeat("\t \r\n", lines) + "}\r\nEof\r\n"},
        {"blank lines in an extension chunk",
         head + "MaterialEx2 {\r\n\tmaterial 0 {\r\n" + repeat(" \r\n", lines) + "\t}\r\n}\r\nEof\r\n"},
        {"a long vertex line", object("\tvertex 1 {\r\n\t\t1 2 3" + longList + "\r\n\t}\r\n"), 2 * lines + 10},
        {"a long face line", object(vertices + "\tface 1 {\r\n\t\t3 V(0 1 2" + longList + ") M(0)\r\n\t}\r\n"), 2 * lines + 20},
        {"a long word in a face line", object(vertices + "\tface 1 {\r\n\t\t3 V(0 1 2) " + longWord + "\r\n\t}\r\n"),
         2 * lines + 20},
        {"a long line at the top level", head + longWord + "\r\nEof\r\n", 2 * lines},
        {"a long line in an object", object("\t" + longWord + "\r\n" + vertices), 2 * lines},
        {"a vertex block longer than its count", object("\tvertex 3 {\r\n" + repeat("1 2 3\n", lines) + "\t}\r\n")},
        {"a face block longer than its count",
         object(vertices + "\tface 2 {\r\n" + repeat("3 V(0 1 2)\n", lines / 2) + "\t}\r\n")},
        {"a count far above the lines", object("\tvertex 2147483647 {\r\n\t\t1 2 3\r\n\t}\r\n\tface 99999999 {\r\n\t}\r\n")},
        {"a vertex block that never closes", head + "Object \"o\" {\r\n\tvertex 3 {\r\n" + repeat("\t\t1 2 3\r\n", lines / 2)},
        {"a face block that never closes",
         head + "Object \"o\" {\r\n" + vertices + "\tface 3 {\r\n" + repeat("\t\t3 V(0 1 2)\r\n", lines / 4)},
        {"a skipped block that never closes", head + "Blob {\r\n" + repeat("\t\t{ 1 2 3\r\n", lines / 2)},
    };
    for (MqoOddDocument& document : d) document.longestLine = std::max<std::size_t>(document.longestLine, 64);
    return d;
}
