/*
 * Opens files for reading in two ways: openRegularFile hands back a raw descriptor once fstat
 * shows a regular file, and BinaryReader wraps a stdio stream whose whole content readAllBytes
 * pulls in 64 KiB steps.
 */
#include "kit/core/binary_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace s3d {

int openRegularFile(const String& path, std::uint64_t& size) {
    const int fd = ::open(toUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The test runs on the opened descriptor rather than the path, so what is checked is what will
    // be read; the descriptor is closed before -1 so none is left open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    size = std::uint64_t(st.st_size);
    return fd;
}

BinaryReader::BinaryReader(const String& path) : m_path(toUtf8(path)) {
    m_file = std::fopen(m_path.c_str(), "rb");
    if (!m_file) std::fprintf(stderr, "BinaryReader: cannot open %s: %s\n", m_path.c_str(), std::strerror(errno));
}

BinaryReader::~BinaryReader() { close(); }

void BinaryReader::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

ByteArray BinaryReader::readAllBytes() {
    ByteArray bytes;
    if (!m_file) return bytes;
    std::rewind(m_file);
    constexpr std::size_t chunk = 1 << 16;
    std::size_t used = 0;
    for (;;) {
        bytes.resize(used + chunk);
        const std::size_t got = std::fread(bytes.data() + used, 1, chunk, m_file);
        used += got;
        // A short read means end of file or an error; ferror below tells the two apart.
        if (got < chunk) break;
    }
    bytes.resize(used);
    if (std::ferror(m_file)) {
        std::fprintf(stderr, "BinaryReader: cannot read %s: %s\n", m_path.c_str(), std::strerror(errno));
        close();
        return {};
    }
    bytes.shrink_to_fit();
    return bytes;
}

}  // namespace s3d
