#pragma once

#include "document/mqo_tokens.hpp"
#include "kit/core/string.hpp"
#include "kit/core/string_helpers.hpp"
#include "kit/core/text_reader.hpp"

// Where the chunks and blocks of a Metasequoia document end. Only skipBlock counts braces; every other level
// ends at the first line its closing rule accepts, so a nested block's closing line ends the level around it.

inline bool opensBlock(s3d::StringView line) { return lineContains(line, u'{'); }

// The rule of the top level's blocks, the "Material", "Scene" and "Object" chunks and every level inside them:
// a "}" anywhere in the line, inside a quoted name too.
inline bool closesByAnyBrace(s3d::StringView line) { return lineContains(line, u'}'); }

// The rule of the material extension chunks and their levels: the trimmed line begins with "}".
inline bool closesByLeadingBrace(s3d::StringView trimmed) { return s3d::hasPrefix(trimmed, u"}"); }

// Hands every trimmed line to `take` until a line that closes by any brace (false) or the end of the lines
// (true).
template <class Take>
bool readBlockLines(s3d::TextReader& reader, s3d::StringView& line, Take&& take) {
    while (reader.readLineView(line)) {
        const s3d::StringView trimmed = s3d::trimView(line);
        if (closesByAnyBrace(trimmed)) return false;
        take(trimmed);
    }
    return true;
}

// Consumes the lines of the block that the line just read opened, through the brace that closes it, counting
// nested braces: a line with "{" opens (even when it holds "}" too), a line with "}" alone closes. True when
// the lines ran out first.
bool skipBlock(s3d::TextReader& reader);
