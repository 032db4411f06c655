#pragma once

#include <cstddef>
#include <string_view>

#include "kit/string.hpp"
#include "kit/types.hpp"

namespace s3d {

// Writes a ZIP archive member by member. Constructing it creates the file, or truncates an existing one;
// whether that worked stays inside (isOpen). Releasing a writer that is still open closes it.
class ZIPWriter : Uncopyable {
public:
    explicit ZIPWriter(const String& path);
    ~ZIPWriter();

    bool isOpen() const { return m_zip != nullptr; }

    // Appends one member deflated at `level` (0-9). False when the writer is closed or a write failed.
    bool addZipEntry(std::string_view name, const void* data, std::size_t size, int level);

    // Writes the central directory and closes the file. False when the writer was not open, or when any
    // write since it was opened failed, so true means the file on disk is the whole archive.
    bool closeZipWriter();

private:
    void* m_zip = nullptr;
    bool m_writeFailed = false;
};

}  // namespace s3d
