/*
 * Tests the kit's string helpers with fixed inputs and expected outputs: trimming, splitting at
 * one separator, exact prefix checks, lower-cased file extensions, padding, integer formatting and
 * counting one code unit.
 */
#include "kit/core/string_helpers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using s3d::String;

// The cases bound the trimmed set: NUL, tab, CR, LF, space, U+007F, U+0085 and U+009F go from both
// ends, while U+00A0, U+00A1 and U+3000 stay.
TEST(StringHelpers, TrimRemovesControlsAndSpacesOnly) {
    struct Case {
        String text, trimmed;
    };
    const Case cases[] = {
        {u"", u""},
        {u" \t\r\n", u""},
        {u"\t key  value \r", u"key  value"},
        {String(u"\0a\0", 3), u"a"},
        {u"\u007F\u0085\u009Fa\u009F", u"a"},
        {u"\u00A0a\u3000", u"\u00A0a\u3000"},  // no-break and ideographic spaces stay
        {u"\u00A1a", u"\u00A1a"},
    };
    for (const auto& c : cases) EXPECT_EQ(s3d::trimString(c.text), c.trimmed);
}

// Empty input gives no pieces at all, yet otherwise n separators give n+1 pieces, empty ones
// included: " a " has two spaces, so three pieces "", "a", "".
TEST(StringHelpers, SplitCutsAtEverySeparator) {
    using Pieces = s3d::Array<String>;
    EXPECT_EQ(s3d::splitString(u"", u' '), Pieces{});
    EXPECT_EQ(s3d::splitString(u"a", u' '), Pieces{u"a"});
    EXPECT_EQ(s3d::splitString(u"a  b", u' '), (Pieces{u"a", u"", u"b"}));
    EXPECT_EQ(s3d::splitString(u" a ", u' '), (Pieces{u"", u"a", u""}));
    EXPECT_EQ(s3d::splitString(u"a\tb", u' '), Pieces{u"a\tb"});
    EXPECT_EQ(s3d::splitString(u"\"a\" \"b\"", u'"'), (Pieces{u"", u"a", u" ", u"b", u""}));
}

TEST(StringHelpers, PrefixComparesCodeUnitsExactly) {
    EXPECT_TRUE(s3d::hasPrefix(u"Material 2 {", u"Material "));
    EXPECT_FALSE(s3d::hasPrefix(u"MaterialEx2 {", u"Material "));
    EXPECT_FALSE(s3d::hasPrefix(u"Eo", u"Eof"));
    EXPECT_FALSE(s3d::hasPrefix(u"eof", u"Eof"));
    EXPECT_FALSE(s3d::hasPrefix(u" Eof", u"Eof"));
    EXPECT_TRUE(s3d::hasPrefix(u"x", u""));
}

TEST(StringHelpers, FileExtensionIsLowerCasedAfterTheLastDot) {
    EXPECT_EQ(s3d::fileExtension(u"/home/u/model.MQO"), u"mqo");
    EXPECT_EQ(s3d::fileExtension(u"/a.b/c.tar.Gz"), u"gz");
    EXPECT_EQ(s3d::fileExtension(u"/a.b/noext"), u"");
    EXPECT_EQ(s3d::fileExtension(u"trailing."), u"");
    EXPECT_EQ(s3d::fileExtension(u"画像.ＰＮＧ"), u"ＰＮＧ");  // only ASCII letters change case
}

TEST(StringHelpers, PadsAndFormatsIntegers) {
    EXPECT_EQ(s3d::padLeft(u"7", 3, u'0'), u"007");
    EXPECT_EQ(s3d::padLeft(u"1234", 3, u'0'), u"1234");
    EXPECT_EQ(s3d::formatInt(0), u"0");
    EXPECT_EQ(s3d::formatInt(-42), u"-42");
    // The int64 minimum has no positive counterpart, so this case checks that all nineteen digits
    // and the sign still come out.
    EXPECT_EQ(s3d::formatInt(std::numeric_limits<std::int64_t>::min()), u"-9223372036854775808");
}

// Counted eight lanes at a time, each lane summing at most 65,535 hits before it is added up: texts long enough to
// fill a lane to the brim and past it, in runs and among other units, and every cut of the tail.
TEST(StringHelpers, CountUnitCountsLongRunsWhole) {
    // 8 × 65,535 fills each lane exactly to its limit and 8 × 65,536 goes one past it, while the
    // +5 and +15 lengths leave 5 and 7 units after the last whole group of eight.
    for (const std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{8} * 65535, std::size_t{8} * 65536,
                                     std::size_t{8} * 65536 + 5, std::size_t{8} * 65536 * 3 + 15}) {
        String run(length, u'\n');
        EXPECT_EQ(s3d::countUnit(run, u'\n'), length) << length;
        // Overwriting every third unit breaks the run, so lanes see hits mixed with other units,
        // and std::count supplies the expected total.
        for (std::size_t i = 0; i < run.size(); i += 3) run[i] = u'x';
        EXPECT_EQ(s3d::countUnit(run, u'\n'), std::size_t(std::count(run.begin(), run.end(), u'\n'))) << length;
        EXPECT_EQ(s3d::countUnit(run, u'{'), 0u) << length;
    }
}
