// The reader under an allocation that fails, as an exhausted memory would: a program of its own, since the
// operator new that fails on demand cannot share a process with ThreadSanitizer's.
#include "document/mqo_document_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "failing_allocation.hpp"
#include "mqo_every_chunk.hpp"
#include "temp_file.hpp"

// Each test keeps the document head its own suite reads.
namespace reader {

const std::string kHead = "Metasequoia Document\nFormat Text Ver 1.1\n";

// However an allocation fails while the document is read, the reader catches it and says false.
TEST(MqoReader, AFailedAllocationGivesFalse) {
    TempFile file(kHead + kEveryChunk);
    std::size_t n = 0;
    for (;; ++n) {
        s3d::TextReader reader(file.path());
        MqoDocument document;
        failAllocationAfter(n);
        const bool read = readMqoDocument(reader, document);
        if (!stopFailingAllocations()) {
            EXPECT_TRUE(read);
            EXPECT_EQ(document.objects.size(), 1u);
            break;
        }
        EXPECT_FALSE(read) << "allocation " << n;
    }
    EXPECT_GT(n, 0u) << "the read allocates";
}

}  // namespace reader

namespace threads {

const std::string kHead = "Metasequoia Document\r\nFormat Text Ver 1.1\r\n";

// However an allocation fails, on whichever thread, the reader says false, or true with the whole document when
// the allocation was one it may do without (the trim of room a block did not fill).
TEST(MqoThreads, AFailedAllocationOnAnyThreadGivesFalse) {
    std::string d = kHead + "Object \"o\" {\n\tvertex 0 {\n";
    for (int i = 0; i < 50; ++i) d += "\t\t1 2 3\n";
    d += "\t}\n\tface 0 {\n";
    for (int i = 0; i < 50; ++i) d += "\t\t3 V(0 1 2) UV(0 0 1 0 0 1)\n";
    d += "\t}\n}\nEof\n";
    TempFile file(d);
    for (std::size_t n = 0;; ++n) {
        s3d::TextReader reader(file.path());
        MqoDocument document;
        failAllocationAfter(n);
        const bool read = readMqoDocument(reader, document, MqoThreading{4, 1});
        const bool failed = stopFailingAllocations();
        if (!failed || read) {
            EXPECT_TRUE(read) << "allocation " << n;
            ASSERT_EQ(document.objects.size(), 1u) << "allocation " << n;
            EXPECT_EQ(document.objects[0].vertices.size(), 50u) << "allocation " << n;
            EXPECT_EQ(document.objects[0].faces.size(), 50u) << "allocation " << n;
            EXPECT_EQ(document.objects[0].faces[49].UV.size(), 3u) << "allocation " << n;
        }
        if (!failed) break;
    }
}

}  // namespace threads

namespace faces {

// Faces of up to four vertices cost no allocation of their own, with their texture pairs and CRS values too: a
// read of many of them fails no allocation that lies a tenth of their number ahead.
TEST(MqoFaces, FacesOfFourVerticesOrFewerCostNoAllocationOfTheirOwn) {
    constexpr int kFaces = 20000;
    std::string d = "Metasequoia Document\nFormat Text Ver 1.1\nObject \"o\" {\n\tvertex 4 {\n";
    for (int i = 0; i < 4; ++i) d += "\t\t1 2 3\n";
    d += "\t}\n\tface 3 {\n";
    for (int i = 0; i < kFaces; ++i) {
        d += i % 2 ? "\t\t3 V(0 1 2) M(0) UV(0 0 1 0 0 1) CRS(1 0.5 2)\n"
                   : "\t\t4 V(0 1 2 3) M(1) UV(0 0 1 0 1 1 0 1) CRS(1 0.5 2 0.25)\n";
    }
    d += "\t}\n}\nEof\n";
    TempFile file(d);
    for (const unsigned threads : {1u, 4u}) {
        s3d::TextReader reader(file.path());
        MqoDocument document;
        failAllocationAfter(kFaces / 10);
        const bool read = readMqoDocument(reader, document, MqoThreading{threads, 1024});
        EXPECT_FALSE(stopFailingAllocations()) << threads << " threads";
        ASSERT_TRUE(read) << threads << " threads";
        ASSERT_EQ(document.objects.size(), 1u);
        const auto& faces = document.objects[0].faces;
        ASSERT_EQ(faces.size(), std::size_t{kFaces});
        EXPECT_EQ(faces[1].UV, (std::vector<s3d::Point2D>{{0, 0}, {1, 0}, {0, 1}}));
        EXPECT_EQ(faces[kFaces - 2].CRS, (std::vector<double>{1, 0.5, 2, 0.25}));
    }
}

}  // namespace faces
