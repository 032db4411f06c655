#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

namespace detail {
struct ZipSink;
}

// Writes a ZIP archive member by member into a new temporary file in the folder of `path` (of the file a symbolic
// link there points to), which takes the path's place only when the archive is whole: until closeZipWriter succeeds,
// whatever was at the path stays as it was. A new file gets the permissions the umask gives; a replaced one keeps
// its mode. Failures are logged to standard error.
class ZIPWriter : Uncopyable {
public:
    explicit ZIPWriter(const String& path);
    // A writer released while still open removes its temporary file.
    ~ZIPWriter();

    bool isOpen() const { return m_zip != nullptr; }

    // Appends one member deflated at `level` (0-9). False when the writer is closed or a write failed.
    bool addZipEntry(std::string_view name, const void* data, std::size_t size, int level);

    // Makes the text of piece `index`; may be called from several threads at once, each on its own index.
    using PieceMaker = std::function<std::string(std::size_t index)>;

    // Appends one member whose text is the `count` pieces that `piece` makes, joined in order; `sizeBound` bytes at
    // most. On more than one thread the pieces are made and deflated in parallel, as pigz does: each is deflated on
    // its own, primed with the 32 KiB of text before it and ended on a byte boundary, so that the pieces joined
    // are one deflate stream. They are written as they are done, in order, and only a few per thread are held at
    // once, never the whole text. An exception from `piece` fails the member and is rethrown here.
    bool addZipEntry(std::string_view name, std::size_t count, const PieceMaker& piece, std::uint64_t sizeBound,
                     int level, unsigned threads);

    // Writes the central directory, flushes the file to the disk and renames it over the path. True when the path
    // now names the whole archive; otherwise the temporary file is gone and the path untouched. False as well when
    // the writer was not open.
    bool closeZipWriter();

private:
    bool openEntry(std::string_view name, std::uint64_t sizeBound, int level, bool raw);
    bool writeEntry(const void* data, std::size_t size);
    bool closeEntry(bool ok, bool raw, std::uint64_t size, unsigned long crc);
    void report(const char* what, int error) const;
    void discard();

    std::unique_ptr<detail::ZipSink> m_sink;
    void* m_zip = nullptr;
    std::string m_target, m_temporary;
    std::string m_folder;  // of the target, formed ahead: nothing may fail once the archive has taken its place
    bool m_writeFailed = false;
};

}  // namespace s3d
