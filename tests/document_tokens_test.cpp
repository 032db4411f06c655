/*
 * Table tests for splitTokens, which cuts a line only at single spaces, and for quotedText, which
 * takes the text between a line's first two double quotes.
 */
#include "document/mqo_tokens.hpp"

#include <gtest/gtest.h>

using s3d::StringView;

TEST(MqoTokens, TokensAreCutAtSingleSpaces) {
    struct Case {
        StringView line;
        std::size_t count;
        StringView first, second;
    };
    // Two spaces in a row leave an empty token between them, so "scale  1 2" counts 4 with an
    // empty second token, while a tab does not cut at all.
    const Case cases[] = {
        {u"", 0, u"", u""},
        {u"uid", 1, u"uid", u""},
        {u"uid 5", 2, u"uid", u"5"},
        {u"scale  1 2", 4, u"scale", u""},
        {u"uid\t5", 1, u"uid\t5", u""},
        {u"a b c d e f", 6, u"a", u"b"},
    };
    for (const auto& c : cases) {
        const MqoTokens t = splitTokens(c.line);
        EXPECT_EQ(t.count, c.count);
        if (t.count > 0) { EXPECT_EQ(t.token[0], c.first); }
        if (t.count > 1) { EXPECT_EQ(t.token[1], c.second); }
    }
    EXPECT_TRUE(splitTokens(u"vertex 8 {").keyIs(u"vertex"));
    EXPECT_FALSE(splitTokens(u"vertexattr {").keyIs(u"vertex"));
    // An empty line has no token, so keyIs fails there whatever key it is given.
    EXPECT_FALSE(splitTokens(u"").keyIs(u""));
}

TEST(MqoTokens, QuotedTextNeedsTwoQuotes) {
    EXPECT_EQ(quotedText(u"Object \"obj1\" {"), StringView(u"obj1"));
    EXPECT_EQ(quotedText(u"\"a\" \"b\""), StringView(u"a"));
    EXPECT_EQ(quotedText(u"Object \"\" {"), StringView(u""));
    EXPECT_FALSE(quotedText(u"Object \"open {").has_value());
    EXPECT_FALSE(quotedText(u"Object {").has_value());
}
