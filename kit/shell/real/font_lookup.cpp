/*
 * Asks fontconfig for its best match to a Japanese pattern and returns the matched file and face
 * index, or an empty path when initialisation, parsing or matching fails or the match lacks either
 * checked character.
 */
#include "kit/shell/real/font_lookup.hpp"

#include <fontconfig/fontconfig.h>

namespace s3d::real {

FontFile findJapaneseFont() {
    FontFile found;
    if (!FcInit()) return found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("IPAGothic:lang=ja"));
    if (pattern == nullptr) return found;
    // Configuration and default substitutions fill in the pattern before matching, as fontconfig's
    // matching expects.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    // The match is a separate pattern, so the query pattern can go now.
    FcPatternDestroy(pattern);
    if (match == nullptr) return found;
    FcChar8* file = nullptr;
    FcCharSet* chars = nullptr;
    int index = 0;
    // A match without kana would draw every caption as missing glyphs; the caller then falls back to ImGui's own font.
    const bool hasKana = FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch &&
                         FcCharSetHasChar(chars, 0x3042) && FcCharSetHasChar(chars, 0x8868);
    if (hasKana && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        found.path = reinterpret_cast<const char*>(file);
        // A match without an index keeps faceIndex at 0.
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) found.faceIndex = index;
    }
    FcPatternDestroy(match);
    return found;
}

}  // namespace s3d::real
