#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kit/core/string.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/core/text_reader.hpp"
#include "kit/core/types.hpp"

// The rules every chunk reader of a Metasequoia document reads its lines by.

// The tokens of a trimmed line: cut at every U+0020 and nowhere else, so two spaces make an empty token and
// an empty line has none. Only the first few are kept (no key reads further); `count` is the full number.
struct MqoTokens {
    static constexpr std::size_t kKept = 4;
    std::size_t count = 0;
    std::array<s3d::StringView, kKept> token{};

    bool keyIs(s3d::StringView key) const { return count > 0 && token[0] == key; }
};

MqoTokens splitTokens(s3d::StringView line);

// The text between the first two U+0022 of the line, when it has two.
s3d::Optional<s3d::StringView> quotedText(s3d::StringView line);

inline bool lineContains(s3d::StringView line, s3d::StringView text) { return line.find(text) != s3d::StringView::npos; }
inline bool lineContains(s3d::StringView line, char16_t c) { return line.find(c) != s3d::StringView::npos; }

// 0..9 for a decimal digit of any script of the Basic Multilingual Plane, else -1.
int decimalDigitValue(char16_t c);

// Base 0 (0x: hexadecimal, a leading 0: octal), clamped to the int32 range; 0 when the text has no number.
std::int32_t toInt32(s3d::StringView text);

// Decimal or hexadecimal form, inf, infinity or nan; "." is the decimal point; 0 when the text has no number.
double toDouble(s3d::StringView text);

// Hands every trimmed line to `take` until a line that contains "}" (false) or the end of the lines (true).
template <class Take>
bool readBlockLines(s3d::TextReader& reader, s3d::StringView& line, Take&& take) {
    while (reader.readLineView(line)) {
        const s3d::StringView trimmed = s3d::trimView(line);
        if (lineContains(trimmed, u'}')) return false;
        take(trimmed);
    }
    return true;
}

// Consumes the lines of the block that the line just read opened, through the brace that closes it, counting
// nested braces. True when the lines ran out first.
bool skipBlock(s3d::TextReader& reader);
