#include "kit/core/text_reader.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <random>
#include <string>
#include <vector>

#include "temp_file.hpp"

using s3d::String;
using s3d::TextReader;
using Lines = std::vector<String>;

namespace {

Lines readAll(const std::string& bytes, TextReader::Encoding* encoding = nullptr,
              std::size_t chunkBytes = TextReader::kDefaultChunkBytes) {
    TempFile file(bytes);
    TextReader reader(file.path(), chunkBytes);
    EXPECT_TRUE(reader.isOpen());
    if (encoding) *encoding = reader.encoding();
    Lines lines;
    String line;
    while (reader.readLine(line)) lines.push_back(line);
    EXPECT_FALSE(reader.readLine(line)) << "used up stays used up";
    EXPECT_FALSE(reader.readLine().has_value());
    return lines;
}

std::string utf16(const String& text, bool bigEndian) {
    std::string bytes;
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? hi : lo;
        bytes += bigEndian ? lo : hi;
    }
    return bytes;
}

}  // namespace

TEST(TextReader, SplitsLinesAtLineFeedsOnly) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"", {}},
        {"a", {u"a"}},
        {"a\n", {u"a"}},
        {"a\nb", {u"a", u"b"}},
        {"a\r\nb\r\n", {u"a", u"b"}},
        {"\n", {u""}},
        {"\n\n", {u"", u""}},
        {"a\n\nb", {u"a", u"", u"b"}},
        {"a\rb\rc\r", {u"a\rb\rc\r"}},    // a CR alone ends no line
        {"a\r\r\nb", {u"a\r", u"b"}},     // only the CR right before the LF goes
        {"a\rb", {u"a\rb"}},
        {std::string("a\0b\nc", 5), {String(u"a\0b", 3), u"c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(readAll(c.bytes), c.lines) << c.bytes;
}

TEST(TextReader, ChoosesTheEncoding) {
    using E = TextReader::Encoding;
    struct Case {
        std::string bytes;
        E encoding;
        Lines lines;
    };
    const String text = u"Object \"本体\" {\n}";
    const Case cases[] = {
        {"\xEF\xBB\xBFMetasequoia Document\n", E::UTF8, {u"Metasequoia Document"}},
        {"\xEF\xBB\xBF", E::UTF8, {}},
        {"\xE6\x9C\xAC\n", E::UTF8, {u"本"}},
        {"\xFF\xFE" + utf16(text, false), E::UTF16LE, {u"Object \"本体\" {", u"}"}},
        {"\xFE\xFF" + utf16(text, true), E::UTF16BE, {u"Object \"本体\" {", u"}"}},
        {"\xFF\xFE" "a", E::UTF16LE, {u"\uFFFD"}},  // odd length: the last byte alone
        {"\xFF\xFE" + utf16(u"a\r\nb", false) + "x", E::UTF16LE, {u"a", u"b\uFFFD"}},
        {std::string("\xFF\xFE\0\0", 4), E::UTF16LE, {String(1, u'\0')}},
        // Shift-JIS 本 is 96 7B: its second byte is "{", which must not survive as a brace.
        {"\"\x96\x7B\x91\xCC\" {\n", E::CP932, {u"\"本体\" {"}},
        {"\x5C\x7E\xB1\n", E::CP932, {u"\\~\uFF71"}},
        // Bytes that decode in neither encoding stand for U+FFFD and the text goes on.
        {"a\x80" "b\xFD\xFF" "c\n\x81", E::CP932, {u"a\uFFFDb\uFFFD\uFFFDc", u"\uFFFD"}},
        {"\x81\x20x\n", E::CP932, {u"\uFFFD x"}},
        {"\xA0\xFE\n", E::CP932, {u"\uFFFD\uFFFD"}},
    };
    for (const auto& c : cases) {
        E encoding{};
        EXPECT_EQ(readAll(c.bytes, &encoding), c.lines) << c.bytes;
        EXPECT_EQ(encoding, c.encoding) << c.bytes;
    }
}

TEST(TextReader, AnInvalidByteFarIntoTheFileStillSelectsCodePage932) {
    // The first chunk alone is valid UTF-8 (with a multibyte character), the file as a whole is not.
    std::string bytes = "\xE6\x9C\xAC\n" + std::string(3u << 20, 'a') + "\n\x96\x7B\n";
    TextReader::Encoding encoding{};
    const Lines lines = readAll(bytes, &encoding);
    EXPECT_EQ(encoding, TextReader::Encoding::CP932);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"\u8B5B\uFF6C");  // the UTF-8 bytes of 本 read as code page 932
    EXPECT_EQ(lines[1].size(), 3u << 20);
    EXPECT_EQ(lines[2], u"本");
}

TEST(TextReader, CharactersAcrossChunkBoundariesStayWhole) {
    // Put one multibyte character across every possible cut near the 1 MiB chunk size.
    struct Case {
        std::string character, suffix;
        String decoded;
    };
    const std::string sjis = "\x96\x7B";
    const Case cases[] = {
        {"\xF0\x9F\x98\x80", "", u"\U0001F600"},  // UTF-8
        {sjis, "\x80", u"本"},                   // code page 932 (the last byte makes UTF-8 invalid)
    };
    for (const auto& c : cases) {
        for (std::size_t shift = 0; shift < 4; ++shift) {
            const std::size_t fill = (1u << 20) - shift;
            const std::string bytes = std::string(fill, 'x') + c.character + "\n" + c.suffix;
            const Lines lines = readAll(bytes);
            ASSERT_GE(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(c.decoded)) << shift;
            EXPECT_EQ(lines[0].find(u'\uFFFD'), String::npos) << shift;
        }
    }
}

TEST(TextReader, ChunkSizeChangesNothing) {
    std::string noise;  // bytes above 0x7F among ASCII, line feeds and braces: broken pairs of every kind
    std::mt19937 random(11);
    const unsigned char ascii[] = {'a', '{', '}', '\n', '\r', ' ', 0x40, 0x7E};
    for (int i = 0; i < 4000; ++i) {
        const unsigned r = random();
        noise += char(r % 3 == 0 ? ascii[(r >> 8) % sizeof ascii] : 0x80 + (r >> 8) % 0x80);
    }
    const std::string cases[] = {
        "\xEF\x8C\x8C\x7D\n\xEF\x8C\x41\n\x96\x7B\x91\xCC\x81\x81\x81\n\x81",  // code page 932
        noise,
        "\xE6\x9C\xAC\xF0\x9F\x98\x80\r\nx\n",                        // UTF-8, chosen by the whole file
        "\xEF\xBB\xBF\xE3\x81\x41\xF0\x9F\x98\xC3\n\x80\xE6\x9C",  // UTF-8 signature, broken sequences
        "\xFF\xFE" + utf16(u"\U0001F600\r\n本", false) + "x",         // UTF-16 with an odd last byte
        "\xFE\xFF" + utf16(u"\U0001F600\r\n本", true),
    };
    for (const std::string& bytes : cases) {
        TextReader::Encoding whole{};
        const Lines expected = readAll(bytes, &whole);
        for (std::size_t chunk = 1; chunk <= 7; ++chunk) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + " of " + std::to_string(bytes.size()) + " bytes");
            TextReader::Encoding encoding{};
            const Lines lines = readAll(bytes, &encoding, chunk);
            EXPECT_EQ(encoding, whole);
            ASSERT_EQ(lines.size(), expected.size());
            for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
        }
    }
}

// UTF-16 units that form no character, as UTF-8 bytes that form none, become U+FFFD; a pair stays a character
// wherever the chunks cut it.
TEST(TextReader, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        String units, decoded;
    } cases[] = {
        {{u'a', 0xD800, u'b'}, u"a\uFFFDb"},
        {{u'a', 0xDC00, u'b'}, u"a\uFFFDb"},
        {{0xDC00, 0xD800}, u"\uFFFD\uFFFD"},                          // a pair the wrong way round
        {{0xD800, 0xD800, 0xDC00}, u"\uFFFD\U00010000"},                // a high one before a whole pair
        {{0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, u"\U0001F600\U0010FFFF"},     // pairs stay
        {{u'x', 0xD800}, u"x\uFFFD"},                                  // at the end of the file
        {{0xD800, u'\n', u'b'}, u"\uFFFD"},                            // before a line feed
    };
    for (const auto& c : cases) {
        for (const bool bigEndian : {false, true}) {
            const std::string bytes = (bigEndian ? "\xFE\xFF" : "\xFF\xFE") + utf16(c.units, bigEndian);
            for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4}, TextReader::kDefaultChunkBytes}) {
                const Lines lines = readAll(bytes, nullptr, chunk);
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines[0], c.decoded) << (bigEndian ? "big" : "little") << " endian, chunks of " << chunk;
            }
        }
    }
}

TEST(TextReader, ABrokenPairCostsOneByte) {
    // EF 8C starts no character: EF stands for U+FFFD and 8C pairs with the next byte, as anywhere in the file.
    // (The 80 on the last line keeps the file from being UTF-8, where EF 8C 8C is a character.)
    EXPECT_EQ(readAll("\xEF\x8C\x8C\x7D\n\x80"), (Lines{u"\uFFFD血}", u"\uFFFD"}));
    EXPECT_EQ(readAll("\xEF\x8C\x41\n\x80"), (Lines{u"\uFFFD窟", u"\uFFFD"}));
    // The same bytes with the default chunk's end right after EF 8C.
    const Lines lines = readAll(std::string((1u << 20) - 2, 'x') + "\xEF\x8C\x8C\x7D\n\x80");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(u"x\uFFFD血}"));
}

TEST(TextReader, LongLinesSpanChunks) {
    // Past a few million units a line is given room for the rest of the file at once: in every encoding it
    // stays whole and exact, and the lines after it follow.
    String wide;
    for (int i = 0; i < 5 << 18; ++i) wide += u"z本\U0001F600";
    std::string cp932;
    for (int i = 0; i < 5 << 19; ++i) cp932 += "z\x96\x7B";
    String cp932Text;
    for (int i = 0; i < 5 << 19; ++i) cp932Text += u"z本";
    const struct {
        const char* name;
        std::string signature, body;
        bool sixteen;
        String line;
    } cases[] = {
        {"ASCII", "", std::string(5u << 20, 'z'), false, String(5u << 20, u'z')},
        {"UTF-8", "\xEF\xBB\xBF", s3d::toUtf8(wide), false, wide},
        {"UTF-16", "\xFF\xFE", utf16(wide, false), true, wide},
        {"code page 932", "", cp932, false, cp932Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto framing = [&](const String& text) { return c.sixteen ? utf16(text, false) : s3d::toUtf8(text); };
        const Lines lines = readAll(c.signature + framing(u"a\r\n") + c.body + framing(u"\r\nb\nc"));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], u"a");
        EXPECT_TRUE(lines[1] == c.line) << lines[1].size() << " units for " << c.line.size();
        EXPECT_EQ(lines[2], u"b");
        EXPECT_EQ(lines[3], u"c");
    }
    // A CR just before the cut, its LF just after.
    const Lines split = readAll(std::string((1u << 20) - 1, 'q') + "\r\nr");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size(), (1u << 20) - 1);
    EXPECT_EQ(split[1], u"r");
}

TEST(TextReader, AFileThatCannotBeOpenedYieldsNoLine) {
    for (const String& path : {String(u"/nonexistent/tessaline.mqo"), String(u"/"), String()}) {
        TextReader reader(path);
        EXPECT_FALSE(reader.isOpen());
        String line = u"left over";
        EXPECT_FALSE(reader.readLine(line));
        EXPECT_TRUE(line.empty());
    }
    TextReader closed;
    EXPECT_FALSE(closed.readLine().has_value());
}

// A pipe would block the open until a writer came, a device would feed the encoding check forever.
TEST(TextReader, OpensRegularFilesOnlyAndNeverWaits) {
    const std::filesystem::path dir = ::testing::TempDir() + "tessaline_special_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::filesystem::path fifo = dir / "pipe.mqo", socketPath = dir / "socket.mqo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    for (const std::filesystem::path& path : {fifo, socketPath, std::filesystem::path("/dev/zero"), dir}) {
        TextReader reader(s3d::fromUtf8(path.string()));
        EXPECT_FALSE(reader.isOpen()) << path;
        EXPECT_FALSE(reader.readLine().has_value()) << path;
    }
    ::close(sock);
    std::filesystem::remove_all(dir);
}

TEST(TextReader, ReopensAndCloses) {
    TempFile first("one\n");
    TempFile utf16File(std::string("\xFF\xFE" "t\0w\0o\0", 8));
    TextReader reader(first.path());
    EXPECT_EQ(reader.readLine(), String(u"one"));
    ASSERT_TRUE(reader.open(utf16File.path()));
    EXPECT_EQ(reader.readLine(), String(u"two"));
    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(reader.readLine().has_value());
}
