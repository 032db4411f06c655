// The lines of large vertex and face blocks are parsed on many threads: whatever the threads, jobs and chunks, the
// document read must be the one a single thread reads, field for field.
#include "document/mqo_document_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mqo_document_lines.hpp"
#include "mqo_odd_documents.hpp"
#include "temp_file.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDefaultChunk = s3d::TextReader::kDefaultChunkBytes;
const MqoThreading kOneThread{1};
// Jobs of a few code units, so that even a block of two lines is cut among threads.
const MqoThreading kTinyJobs[] = {{4, 1}, {3, 7}, {8, 64}};

struct Read {
    bool ok = false;
    std::vector<std::string> lines;
};

Read readWith(const s3d::String& path, const MqoThreading& threading, std::size_t chunkBytes = kDefaultChunk) {
    s3d::TextReader reader(path, chunkBytes);
    MqoDocument document;
    Read read;
    read.ok = readMqoDocument(reader, document, threading);
    read.lines = MqoDocumentLines::of(document);
    return read;
}

void expectSame(const Read& expected, const Read& got, const std::string& what) {
    EXPECT_EQ(got.ok, expected.ok) << what;
    const auto [e, g] = std::mismatch(expected.lines.begin(), expected.lines.end(), got.lines.begin(), got.lines.end());
    if (e != expected.lines.end() || g != got.lines.end()) {
        ADD_FAILURE() << what << ": one thread read " << (e == expected.lines.end() ? "nothing more" : *e)
                      << ", many read " << (g == got.lines.end() ? "nothing more" : *g);
    }
}

// Reads the bytes on one thread, then on many with each of the chunk sizes.
void expectSameOnAnyThreads(const std::string& bytes, const std::string& name, std::initializer_list<std::size_t> chunks) {
    TempFile file(bytes);
    const Read expected = readWith(file.path(), kOneThread);
    for (const MqoThreading& threading : kTinyJobs) {
        for (const std::size_t chunk : chunks) {
            const std::string what = name + " on " + std::to_string(threading.threads) + " threads, jobs of " +
                                     std::to_string(threading.minUnitsPerJob) + " units, chunks of " +
                                     std::to_string(chunk) + " bytes";
            expectSame(expected, readWith(file.path(), threading, chunk), what);
        }
    }
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<fs::path> filesIn(const fs::path& folder, const std::string& extension) {
    std::vector<fs::path> paths;
    if (!fs::is_directory(folder)) return paths;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (extension.empty() || entry.path().extension() == extension) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

const std::string kHead = "Metasequoia Document\r\nFormat Text Ver 1.1\r\n";

// Documents whose blocks hold what real files and broken ones do: short, empty and blank vertex lines (the
// working point carries over them), every number form, face items in any order and state, closing lines with
// text around the brace, a "BVertex " line inside a block (an ordinary line there), CR line ends, documents cut
// short inside a block, and now and then code page 932 or UTF-16.
class DocumentMaker {
public:
    explicit DocumentMaker(unsigned seed) : m_random(seed) {}

    std::string document() {
        std::string d = kHead;
        if (chance(4)) d += "Material 2 {\r\n\t\"a\" col(1 0 0 1)\r\n\t\"b\"\r\n}\r\n";
        const int objects = 1 + below(4);
        for (int k = 0; k < objects; ++k) {
            d += "Object \"" + std::string(chance(6) ? "\x96\x7B" : "o") + "\" {\r\n\tdepth 0\r\n";
            if (chance(8)) d += "\tvertexattr {\r\n\t\tuid {\r\n\t\t}\r\n\t}\r\n";
            d += "\tvertex " + std::to_string(below(400)) + " {\r\n";
            for (int n = below(300); n > 0; --n) d += lineStart() + vertexLine() + lineEnd();
            d += closingLine();
            if (chance(12)) d += "\tBVertex 3 {\r\n";
            d += "\tface " + std::to_string(below(400)) + " {\r\n";
            for (int n = below(300); n > 0; --n) d += lineStart() + faceLine() + lineEnd();
            d += closingLine() + "}\r\n";
        }
        d += "Eof\r\n";
        if (chance(5)) d.resize(below(static_cast<int>(d.size())));
        if (chance(10)) return utf16le(d);
        return d;
    }

    // A few bytes changed, put in or taken out, of those that end lines, blocks and numbers.
    std::string mutated(std::string bytes) {
        static const char kBytes[] = "{}\n\r ()\t.-0123456789VMUe\x81\x96\x7D\xFF";
        for (int edits = 1 + below(8); edits > 0 && !bytes.empty(); --edits) {
            const std::size_t at = static_cast<std::size_t>(below(static_cast<int>(bytes.size())));
            const char b = kBytes[below(sizeof kBytes - 1)];
            switch (below(3)) {
                case 0: bytes[at] = b; break;
                case 1: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), b); break;
                default: bytes.erase(at, 1 + static_cast<std::size_t>(below(3))); break;
            }
        }
        return bytes;
    }

private:
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(m_random() % static_cast<unsigned>(n)); }
    bool chance(int oneIn) { return below(oneIn) == 0; }
    template <std::size_t N>
    const char* pick(const char* const (&options)[N]) { return options[below(N)]; }

    std::string number() {
        static const char* const kNumbers[] = {"0", "1", "-2.5", "0.004", "280.0000", "-0", "1e3", "0x1p3", "0x1F",
                                               "010", "inf", "nan", "\xEF\xBC\x91.5", "12abc", "", "+.5", ".", "-",
                                               "0.12345678901234567890", "9007199254740993", "1e-400", "\t3"};
        if (chance(2)) return std::to_string(below(2000) - 500) + "." + std::to_string(below(10000));
        return pick(kNumbers);
    }
    std::string vertexLine() {
        if (chance(10)) return pick({"", " ", "BVertex x", "\t"});
        std::string line;
        for (int n = chance(5) ? below(5) : 3; n > 0; --n) line += number() + (chance(15) ? "  " : n > 1 ? " " : "");
        return line;
    }
    std::string list(int count) {
        std::string values = chance(8) ? " " : "";
        for (int i = 0; i < count; ++i) values += (i ? " " : "") + number();
        return values;
    }
    std::string faceLine() {
        static const char* const kOthers[] = {"UID(7)", "M(x)", "M( 1)", "CRS(0.5 1)", "COL(4294967295)", "V(",
                                              "UV(0.5", "(", ")", "}", "VV(1 2)", "M(010)", "UID(-1)"};
        std::vector<std::string> items = {"V(" + list(chance(6) ? below(6) : 3) + ")", "M(" + std::to_string(below(9)) + ")",
                                          "UV(" + list(chance(6) ? below(7) : 6) + ")"};
        for (int n = below(3); n > 0; --n) items.push_back(pick(kOthers));
        std::shuffle(items.begin(), items.end(), m_random);
        std::string line = chance(8) ? "" : std::to_string(below(5)) + " ";
        for (const std::string& item : items) {
            if (!chance(8)) line += item + (chance(10) ? "  " : " ");
        }
        return line;
    }
    std::string lineStart() { return pick({"\t\t", "\t\t", "    ", "", " \t"}); }
    std::string lineEnd() { return pick({"\r\n", "\r\n", "\n", "\r\r\n", " \r\n"}); }
    std::string closingLine() { return pick({"\t}\r\n", "\t}\r\n", "}\n", "\tx } y\r\n", "\t}}\r\n", "\"}\"\r\n"}); }

    static std::string utf16le(const std::string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char c : text) bytes += {c, '\0'};
        return bytes;
    }

    std::mt19937 m_random;
};

}  // namespace

TEST(MqoThreads, FixturesReadTheSame) {
    const std::vector<fs::path> paths = filesIn(fs::path(TESSALINE_SHARED_DIR) / "fixtures" / "mqo", ".mqo");
    if (paths.empty()) GTEST_SKIP() << "no fixtures";
    for (const fs::path& path : paths) expectSameOnAnyThreads(fileBytes(path), path.filename().string(), {kDefaultChunk, 4096});
}

TEST(MqoThreads, FuzzSeedsReadTheSame) {
    const std::vector<fs::path> paths = filesIn(fs::path(TESSALINE_SOURCE_DIR) / "fuzz" / "corpus", "");
    ASSERT_FALSE(paths.empty());
    for (const fs::path& path : paths) expectSameOnAnyThreads(fileBytes(path), path.filename().string(), {kDefaultChunk, 5});
}

TEST(MqoThreads, GeneratedAndMutatedDocumentsReadTheSame) {
    for (unsigned seed = 0; seed < 60; ++seed) {
        DocumentMaker maker(seed);
        const std::string document = maker.document();
        const std::string name = "document " + std::to_string(seed);
        expectSameOnAnyThreads(document, name, {kDefaultChunk, 5, 100});
        for (int k = 0; k < 3; ++k) expectSameOnAnyThreads(maker.mutated(document), name + " mutated", {kDefaultChunk, 100});
    }
    const std::vector<fs::path> fixtures = filesIn(fs::path(TESSALINE_SHARED_DIR) / "fixtures" / "mqo", ".mqo");
    DocumentMaker maker(99);
    for (const fs::path& path : fixtures) {
        if (fs::file_size(path) > (1u << 20)) continue;
        expectSameOnAnyThreads(maker.mutated(fileBytes(path)), path.filename().string() + " mutated", {kDefaultChunk});
    }
}

// A job does not know the working point it starts from: the coordinates its first lines leave out come from the
// lines before it, however the block is cut.
TEST(MqoThreads, ShortVertexLinesKeepTheCoordinatesBeforeThem) {
    TempFile file(kHead + "Object \"o\" {\n\tvertex 6 {\n\t\t1 2 3\n\t\t4\n\n\t\t5 6\n\t\t\n\t\t7 8 9\n\t}\n}\n");
    for (const MqoThreading& threading : kTinyJobs) {
        s3d::TextReader reader(file.path());
        MqoDocument document;
        ASSERT_TRUE(readMqoDocument(reader, document, threading));
        ASSERT_EQ(document.objects.size(), 1u);
        const std::vector<s3d::Point3D> expected = {{1, 2, 3}, {4, 2, 3}, {4, 2, 3}, {5, 6, 3}, {5, 6, 3}, {7, 8, 9}};
        EXPECT_EQ(document.objects[0].vertices, expected);
    }
}

// Blocks far above the default job size: shared among threads as the reader does by default.
TEST(MqoThreads, LargeBlocksReadTheSame) {
    std::string d = kHead + "Object \"o\" {\n\tvertex 0 {\n";
    for (int i = 0; i < 40000; ++i) d += i % 97 == 0 ? "\t\t" + std::to_string(i) + "\n" : "\t\t1.5 -2 " + std::to_string(i) + ".25\n";
    d += "\t}\n\tface 0 {\n";
    for (int i = 0; i < 40000; ++i) d += "\t\t3 V(" + std::to_string(i) + " 1 2) M(" + std::to_string(i % 5) + ") UV(0.5 0.25 1 0 0 1)\n";
    d += "\t}\n}\nEof\n";
    TempFile file(d);
    const Read expected = readWith(file.path(), kOneThread);
    ASSERT_TRUE(expected.ok);
    expectSame(expected, readWith(file.path(), MqoThreading{}), "default threading");
    expectSame(expected, readWith(file.path(), MqoThreading{3}, 1000), "three threads, small chunks");
}

// The odd documents read the same on any threads and chunks: empty jobs, jobs that end inside a long line and
// cuts that fall before a job's own start must not change a field.
TEST(MqoThreads, OddDocumentsReadTheSame) {
    for (const MqoOddDocument& odd : mqoOddDocuments(3000)) expectSameOnAnyThreads(odd.bytes, odd.name, {kDefaultChunk, 4096, 7});
}
