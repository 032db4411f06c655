#include "document/mqo_blocks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_file.hpp"

TEST(MqoBlocks, SkipBlockCountsNestedBraces) {
    struct Case {
        std::string body;
        bool stop;
        std::string next;  // the first line after the block
    };
    const Case cases[] = {
        {"}\nafter\n", false, "after"},
        {"a {\n}\n}\nafter\n", false, "after"},
        {"{ }\n}\n}\nafter\n", false, "after"},  // both braces: an opening only
        {"a\nb\n}x\nafter\n", false, "after"},
        {"{\n{\n}\n}\n", true, ""},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        TempFile file(c.body);
        s3d::TextReader reader(file.path());
        EXPECT_EQ(skipBlock(reader), c.stop) << c.body;
        EXPECT_EQ(s3d::toUtf8(reader.readLine().value_or(u"")), c.next) << c.body;
    }
}

TEST(MqoBlocks, ClosingRules) {
    struct Case {
        s3d::StringView trimmed;
        bool opens, closesByAny, closesByLeading;
    };
    const Case cases[] = {
        {u"}", false, true, true},
        {u"} x", false, true, true},
        {u"x }", false, true, false},
        {u"\"b}\"", false, true, false},
        {u"{ }", true, true, false},
        {u"vertex 3 {", true, false, false},
        {u"", false, false, false},
    };
    for (const auto& c : cases) {
        const std::string where = s3d::toUtf8(c.trimmed);
        EXPECT_EQ(opensBlock(c.trimmed), c.opens) << where;
        EXPECT_EQ(closesByAnyBrace(c.trimmed), c.closesByAny) << where;
        EXPECT_EQ(closesByLeadingBrace(c.trimmed), c.closesByLeading) << where;
    }
}
