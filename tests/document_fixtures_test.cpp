// Real documents from other programs: every one must read, with the counts its own lines state.
#include "document/mqo_document_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Root of the sample documents, built on a directory the build defines; each test skips when it is
// absent.
const fs::path kFixtures = fs::path(TESSALINE_SHARED_DIR) / "fixtures" / "mqo";

struct ExpectedObject {
    // -1 marks a count not yet seen, so only the first vertex or face line of an object sets it;
    // scan turns a leftover -1 into 0.
    long vertices = -1, faces = -1;
};

struct Expected {
    long materials = 0;
    std::vector<ExpectedObject> objects;  // those before the first object with a "BVertex " line
};

// Strips spaces, tabs and carriage returns at both ends; a line of only those gives an empty
// string.
std::string trimAscii(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads the first word, then a number after it into n, which starts at -1.
long secondWord(const std::string& line) {
    std::istringstream words(line);
    std::string key;
    long n = -1;
    words >> key >> n;
    return n;
}

// Read straight from the bytes, with none of the reader's code: the counts written on the opening lines.
Expected scan(const fs::path& path) {
    // Binary mode keeps carriage returns, which trimAscii removes before the keyword tests.
    std::ifstream in(path, std::ios::binary);
    Expected expected;
    std::string raw;
    ExpectedObject* object = nullptr;
    while (std::getline(in, raw)) {
        const std::string line = trimAscii(raw);
        // Material and Object are tested on the raw line, so only at its start; a material count
        // ends the current object so later lines are not charged to it.
        if (raw.starts_with("Material ")) {
            expected.materials += secondWord(raw);
            object = nullptr;
        } else if (raw.starts_with("Object")) {
            object = &expected.objects.emplace_back();
        } else if (object && line.find("BVertex ") != std::string::npos) {
            expected.objects.pop_back();
            break;
        } else if (object && line.starts_with("vertex ") && object->vertices < 0) {
            object->vertices = secondWord(line);
        } else if (object && line.starts_with("face ") && object->faces < 0) {
            object->faces = secondWord(line);
        }
    }
    // An object without a vertex or face line expects none.
    for (ExpectedObject& o : expected.objects) {
        o.vertices = std::max(o.vertices, 0L);
        o.faces = std::max(o.faces, 0L);
    }
    return expected;
}

std::vector<fs::path> fixtures() {
    std::vector<fs::path> paths;
    // No directory gives no paths; sorting fixes the order the test reads them in.
    if (!fs::is_directory(kFixtures)) return paths;
    for (const auto& entry : fs::directory_iterator(kFixtures)) {
        if (entry.path().extension() == ".mqo") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

MqoDocument readFixture(const std::string& name) {
    MqoDocument document;
    s3d::TextReader reader(s3d::fromUtf8((kFixtures / name).string()));
    // EXPECT rather than ASSERT: a failed read is recorded and the partial document is still
    // returned and compared.
    EXPECT_TRUE(readMqoDocument(reader, document)) << name;
    return document;
}

}  // namespace

TEST(MqoFixtures, EveryDocumentReadsWithItsStatedCounts) {
    const std::vector<fs::path> paths = fixtures();
    if (paths.empty()) GTEST_SKIP() << "no fixtures at " << kFixtures;
    for (const fs::path& path : paths) {
        // Names the file in every failure inside the loop.
        SCOPED_TRACE(path.filename().string());
        const MqoDocument document = readFixture(path.filename().string());
        const Expected expected = scan(path);
        EXPECT_EQ(static_cast<long>(document.materials.size()), expected.materials);
        // ASSERT, so the loop below indexes only objects that exist.
        ASSERT_EQ(document.objects.size(), expected.objects.size());
        for (std::size_t i = 0; i < expected.objects.size(); ++i) {
            EXPECT_EQ(static_cast<long>(document.objects[i].vertices.size()), expected.objects[i].vertices) << i;
            EXPECT_EQ(static_cast<long>(document.objects[i].faces.size()), expected.objects[i].faces) << i;
        }
    }
}

TEST(MqoFixtures, NamesPathsAndExtensionsComeThrough) {
    if (!fs::is_directory(kFixtures)) GTEST_SKIP() << "no fixtures at " << kFixtures;
    // Shift-JIS 本 ends in the byte of "{": decoded first, it opens no block.
    const MqoDocument ah64 = readFixture("mcheli_ah64.mqo");
    ASSERT_GE(ah64.objects.size(), 2u);
    EXPECT_EQ(ah64.objects[1].name, u"▼本体");
    ASSERT_FALSE(ah64.materials.empty());
    EXPECT_EQ(ah64.materials[0].tex, s3d::String(u"..\\..\\textures\\helicopters\\ah-64.png"));

    const MqoDocument ex2 = readFixture("nutti_materialex2.mqo");
    ASSERT_EQ(ex2.materials.size(), 1u);
    ASSERT_TRUE(ex2.materials[0].ex);
    EXPECT_EQ(ex2.materials[0].ex->shaderName, u"glTF");

    EXPECT_TRUE(readFixture("nutti_bvertex.mqo").objects.empty());
}
