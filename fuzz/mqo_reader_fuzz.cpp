// Feeds arbitrary bytes to the document reader through a real file, so encoding detection and chunked decoding
// are exercised too: once on one thread and once with every block cut among threads into jobs of a few code
// units, and the two documents must be the same. The threads are kept from input to input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "document/mqo_document_reader.hpp"
#include "mqo_document_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("mqo", MFD_CLOEXEC);
    static const s3d::String path = s3d::fromUtf8("/proc/self/fd/" + std::to_string(fd));
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    std::size_t written = 0;
    while (written < size) {
        const ssize_t r = pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        if (r <= 0) return 0;
        written += static_cast<std::size_t>(r);
    }
    static MqoBlockWorkers oneThread(MqoThreading{1}), threeThreads(MqoThreading{3, 2});
    const auto read = [&](MqoBlockWorkers& workers) {
        s3d::TextReader reader(path);
        MqoDocument document;
        const bool ok = readMqoDocument(reader, document, workers);
        return std::make_pair(ok, MqoDocumentLines::of(document));
    };
    if (read(oneThread) != read(threeThreads)) std::abort();
    return 0;
}
