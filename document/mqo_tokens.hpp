#pragma once

#include <array>
#include <cstddef>

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

// How the chunk readers of a Metasequoia document take a line apart: its tokens, its key and its quoted text.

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
