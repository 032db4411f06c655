// Documents of odd shape read in memory bounded by the records they yield: each is read in a child process of its
// own, whose peak resident memory is measured from the moment before the read.
#include "document/mqo_document_reader.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "mqo_odd_documents.hpp"
#include "temp_file.hpp"

namespace {

long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == key) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

// The bytes the records of the document take, their own storage included.
std::size_t recordBytes(const MqoDocument& d) {
    std::size_t bytes = sizeof d + d.materials.size() * sizeof(MqoMaterial) + d.materialExs.size() * sizeof(MqoMaterialEx);
    if (d.thumbnail) {
        for (const s3d::String& line : d.thumbnail->lines) bytes += sizeof line + line.capacity() * sizeof(char16_t);
    }
    for (const MqoObject& o : d.objects) {
        bytes += sizeof o + o.vertices.capacity() * sizeof(s3d::Point3D) + o.faces.capacity() * sizeof(MqoFace);
        for (const MqoFace& f : o.faces) {
            if (f.V.capacity() > 4) bytes += f.V.capacity() * sizeof(std::int32_t);
            bytes += f.UV.size() * sizeof(s3d::Point2D) + f.CRS.size() * sizeof(double);
        }
    }
    return bytes;
}

struct ChildRead {
    bool ok = false;
    long peakKiB = 0, recordKiB = 0;
};

// Reads the file in a forked child and reports what it measured there. The records are those of `recordsPath`,
// the same document with its blocks closed: a block cut short yields its records before the reader drops them.
ChildRead readInChild(const s3d::String& path, const s3d::String& recordsPath) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeEnds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak so far becomes the present size
        const long before = statusKiB("VmHWM:");
        MqoDocument document;
        s3d::TextReader reader(path);
        const bool ok = readMqoDocument(reader, document);
        const long peak = statusKiB("VmHWM:") - before;
        document = {};
        s3d::TextReader closed(recordsPath);
        readMqoDocument(closed, document);
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%d %ld %zu", ok ? 1 : 0, peak, recordBytes(document) / 1024);
        if (::write(pipeEnds[1], line, static_cast<std::size_t>(n)) != n) ::_exit(2);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    char text[96] = {};
    std::size_t got = 0;
    for (ssize_t r; got + 1 < sizeof text && (r = ::read(pipeEnds[0], text + got, sizeof text - 1 - got)) > 0;) got += std::size_t(r);
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRead read;
    int ok = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text, "%d %ld %ld", &ok, &read.peakKiB, &read.recordKiB) != 3)
        return {};
    read.ok = ok == 1;
    return read;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasured = false;  // the sanitizer's shadow and quarantine hide the reader's own memory
#else
constexpr bool kMeasured = true;
#endif

}  // namespace

// Beyond its records, a read holds the line it is on (twice its bytes as UTF-16, once more while that grows), the
// chunk being decoded, and at most as much again as the records while an array doubles; a line that yields
// nothing leaves nothing behind.
TEST(MqoDocumentShapes, OddDocumentsReadInMemoryBoundedByTheirRecords) {
    constexpr long kChunkAndThreadsKiB = 24 * 1024;
    for (const MqoOddDocument& odd : mqoOddDocuments(std::size_t{1} << 20)) {
        TempFile file(odd.bytes), closed(odd.bytes + "\r\n}\r\n}\r\n");
        const ChildRead read = readInChild(file.path(), closed.path());
        EXPECT_TRUE(read.ok) << odd.name;
        if (!kMeasured) continue;
        const long lineKiB = static_cast<long>(odd.longestLine / 1024);
        EXPECT_LE(read.peakKiB, 2 * read.recordKiB + 8 * lineKiB + kChunkAndThreadsKiB)
            << odd.name << ": " << read.peakKiB << " KiB at the peak for " << read.recordKiB << " KiB of records, "
            << odd.bytes.size() / 1024 << " KiB of file";
    }
}
