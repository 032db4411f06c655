#pragma once

#include <cstdint>
#include <cstdio>

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

using ByteArray = Array<std::uint8_t>;

// A descriptor for reading the file at `path` and its size, or -1 when it cannot be opened or is no regular file.
// It is opened without waiting, so a FIFO or device at the path can neither block the program nor feed it forever.
int openRegularFile(const String& path, std::uint64_t& size);

// Reads a whole file. A file that cannot be opened leaves the reader closed and writes one line to the log
// (standard error); nothing is thrown.
class BinaryReader : Uncopyable {
public:
    explicit BinaryReader(const String& path);
    ~BinaryReader();

    bool isOpen() const { return m_file != nullptr; }

    // The whole content from the start; empty when closed. A read error logs, closes the reader and gives
    // an empty array, so isOpen() afterwards tells whether the bytes are the file's.
    ByteArray readAllBytes();

private:
    void close();

    std::string m_path;
    std::FILE* m_file = nullptr;
};

}  // namespace s3d
