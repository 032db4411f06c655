#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

// Removes U+0000..U+0020 and U+007F..U+009F at both ends; U+00A0 and U+3000 stay.
StringView trimView(StringView text);
String trimString(StringView text);

// Cuts at every `separator`: k separators give k + 1 pieces, an empty text gives none.
Array<String> splitString(StringView text, char16_t separator);

// Calls `f(piece)` for each piece splitString would return, without building them.
template <class F>
void forEachPiece(StringView text, char16_t separator, F&& f) {
    if (text.empty()) return;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        if (end == StringView::npos) {
            f(text.substr(begin));
            return;
        }
        f(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool hasPrefix(StringView text, StringView prefix);

// text.find(unit, from), many code units a step: the scans of long texts for line feeds and braces.
std::size_t findUnit(StringView text, char16_t unit, std::size_t from = 0);
// How many times `unit` occurs in the text, many code units a step.
std::size_t countUnit(StringView text, char16_t unit);

// Lower-cased ASCII text after the last "." of the file name; empty when the name has none.
String fileExtension(StringView path);

// `text` preceded by as many `fill` characters as it takes to reach `width` code units.
String padLeft(StringView text, std::size_t width, char16_t fill);

String formatInt(std::int64_t value);

}  // namespace s3d
