/*
 * Checks conversion between UTF-8 bytes and the kit's UTF-16 String: round trips across planes,
 * and ill-formed bytes or unpaired surrogates turning into U+FFFD rather than failing.
 */
#include "kit/core/string.hpp"

#include <gtest/gtest.h>

using s3d::String;

TEST(Utf8, RoundTripsEveryPlane) {
    const String text = u"ASCII é 日本語 \U0001F600 end";
    EXPECT_EQ(s3d::fromUtf8(s3d::toUtf8(text)), text);
    EXPECT_EQ(s3d::toUtf8(u"日本"), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST(Utf8, IllFormedBytesBecomeReplacementCharacters) {
    struct Case {
        const char* bytes;
        String expected;
    };
    // A truncated sequence costs one replacement, while an overlong lead, an encoded surrogate or
    // a code point past U+10FFFF gives one per byte.
    const Case cases[] = {
        {"a\x80z", u"a\uFFFDz"},                  // lone continuation byte
        {"a\xC0\xAFz", u"a\uFFFD\uFFFDz"},        // overlong lead is never valid
        {"a\xE6\x97z", u"a\uFFFDz"},              // truncated sequence: one replacement
        {"a\xED\xA0\x80z", u"a\uFFFD\uFFFD\uFFFDz"},  // encoded surrogate
        {"a\xF4\x90\x80\x80z", u"a\uFFFD\uFFFD\uFFFD\uFFFDz"},  // beyond U+10FFFF
        {"\xE6\x97", u"\uFFFD"},                  // truncated at the end
    };
    for (const auto& c : cases) EXPECT_EQ(s3d::fromUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(Utf8, UnpairedSurrogatesBecomeReplacementCharacters) {
    const String text{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
    EXPECT_EQ(s3d::toUtf8(text), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(Utf8, KeepsNulCodeUnits) {
    // The length-taking constructor keeps the embedded NUL, which a C-string constructor would
    // stop at.
    const std::string bytes("a\0b", 3);
    EXPECT_EQ(s3d::fromUtf8(bytes), String(u"a\0b", 3));
}
