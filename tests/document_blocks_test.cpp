/*
 * Checks the block helpers over real files: skipBlock, which reads a TextReader on past the line
 * that closes the current block while counting blocks opened inside it; the three tests on a
 * trimmed line that decide whether it opens or closes a block; and readBlockBatches, which hands a
 * block's lines to a callback in batches of MqoLineJob cut for an MqoBlockWorkers pool. Each case
 * writes a TempFile and afterwards reads the next line to show where the reader was left.
 */
#include "document/mqo_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "temp_file.hpp"

TEST(MqoBlocks, SkipBlockCountsNestedBraces) {
    struct Case {
        std::string body;
        // True when the file ends before the block closes, as with nested braces left open or an
        // empty file.
        bool stop;
        std::string next;  // the first line after the block
    };
    // A closing line need only start with a brace, so "}x" ends the block.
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
        // An empty expectation means the reader has no line left.
        EXPECT_EQ(s3d::toUtf8(reader.readLine().value_or(u"")), c.next) << c.body;
    }
}

TEST(MqoBlocks, ClosingRules) {
    struct Case {
        s3d::StringView trimmed;
        bool opens, closesByAny, closesByLeading;
    };
    // A leading brace closes by both rules; a brace anywhere else, even inside quotes, closes only
    // by the looser one.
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

// A large block is cut into several jobs, whatever count its opening line states (the cut does not see it); each
// job holds whole lines, none is empty, and together they hold every line of the block in order.
TEST(MqoBlocks, LargeBlocksAreSharedAmongThreads) {
    struct Case {
        std::string name, body;
        std::size_t lines;
        bool shared;
    };
    // A first line of 200000 characters checks that the cut still shares a block when one line
    // outweighs the rest.
    std::string shortLines, longFirst = std::string(200000, '7') + "\n";
    for (int i = 0; i < 100000; ++i) shortLines += "1 2 3\n";
    longFirst += shortLines;
    const Case cases[] = {
        {"short lines", shortLines + "}\nafter\n", 100000, true},
        {"a long line, then short ones", longFirst + "}\nafter\n", 100001, true},
        {"a small block", "1 2 3\n4 5 6\n}\nafter\n", 2, false},
    };
    for (const Case& c : cases) {
        TempFile file(c.body);
        s3d::TextReader reader(file.path());
        MqoBlockWorkers workers(MqoThreading{4});
        std::size_t lines = 0, mostJobs = 0;
        // Each job's first is its offset within the batch, so the running sum must meet it and end
        // at the batch's count.
        const bool stop = readBlockBatches(reader, workers, [&](std::span<const MqoLineJob> jobs, std::size_t count) {
            mostJobs = std::max(mostJobs, jobs.size());
            std::size_t first = lines;
            for (const MqoLineJob& job : jobs) {
                EXPECT_EQ(job.first, first - lines) << c.name;
                EXPECT_GT(job.count, 0u) << c.name;
                EXPECT_FALSE(job.text.empty()) << c.name;
                first += job.count;
            }
            EXPECT_EQ(first - lines, count) << c.name;
            lines += count;
        });
        EXPECT_FALSE(stop) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(mostJobs > 1, c.shared) << c.name << ": " << mostJobs << " jobs";
        // The block's closing line is consumed, so the next line read is the one after it.
        EXPECT_EQ(s3d::toUtf8(reader.readLine().value_or(u"")), "after") << c.name;
    }
}
