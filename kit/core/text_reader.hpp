#pragma once

#include <cstddef>
#include <vector>

#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

namespace s3d {

// Reads a text file line by line as UTF-16. The encoding is chosen when the file is opened: a byte-order
// signature (UTF-8, UTF-16 LE or BE; never part of the first line), else UTF-8 when every byte of the file
// forms valid UTF-8, else code page 932. Bytes that do not decode become U+FFFD, and so does a UTF-16 surrogate that
// is not half of a pair.
// A line ends at LF, a CR right before the LF is dropped, a CR alone is an ordinary character. The file is
// decoded in big chunks, so memory stays small whatever the file's size (a line is held whole, however long).
class TextReader : Uncopyable {
public:
    enum class Encoding { Unknown, UTF8, UTF16LE, UTF16BE, CP932 };
    static constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;

    TextReader() = default;
    explicit TextReader(const String& path);
    // Reads the file `chunkBytes` at a time instead of the default; the text is the same, only tests need it.
    TextReader(const String& path, std::size_t chunkBytes);
    ~TextReader();

    // False (and no line to read) when the file cannot be opened or is not a regular file (a folder, pipe,
    // device or socket).
    bool open(const String& path);
    void close();
    bool isOpen() const { return m_open; }
    Encoding encoding() const { return m_encoding; }

    // The next line in `line` (its capacity is reused); false once the file is used up.
    bool readLine(String& line);
    Optional<String> readLine();
    // The same without a copy: `line` stays valid until the next read or close.
    bool readLineView(StringView& line);

    // For readers that take many lines at once: the decoded text from the next line through the last line feed
    // decoded so far (decoding more first when that holds none), or to the end of the text once the file is used
    // up; empty when nothing is left. It is the text readLineView would go through, line feeds and carriage
    // returns included, valid until the next read or close. Nothing is consumed.
    StringView peekLines();
    // Consumes the first `units` code units of what peekLines returned, which must end right after a line feed
    // or at the end of that text.
    void skipText(std::size_t units) { m_textPos += units; }
    // At most this many code units are left to read (the file's size when opened bounds those not yet read):
    // what a reader may expect of the rest, never a count it relies on.
    std::size_t unitsLeft() const {
        const std::size_t unread = m_bytesEnd || m_sizeHint <= m_bytesRead ? 0 : m_sizeHint - m_bytesRead;
        return (m_text.size() - m_textPos) + (m_bytes.size() - m_bytesPos) + unread;
    }

private:
    void readBytes();
    void chooseEncoding();
    bool decodeMore();
    void reserveRest();
    std::size_t decode(const unsigned char* bytes, std::size_t size, bool final);
    std::size_t decodeCp932(const unsigned char* bytes, std::size_t size, bool final);
    std::size_t convertCp932(const unsigned char* bytes, std::size_t size, bool complete);

    int m_fd = -1;
    bool m_open = false;
    Encoding m_encoding = Encoding::Unknown;
    std::size_t m_chunkBytes = kDefaultChunkBytes;
    std::vector<unsigned char> m_bytes;
    std::size_t m_bytesPos = 0;
    std::size_t m_sizeHint = 0;  // size of a regular file when opened, so a small one gets a small buffer
    std::size_t m_bytesRead = 0;
    bool m_bytesEnd = true;  // every byte of the file has been read into m_bytes
    String m_text;  // decoded, from the start of the line being read
    std::size_t m_textPos = 0;
    std::size_t m_scanned = 0;  // the text from m_textPos up to here holds no line feed
    void* m_iconv = nullptr;
};

}  // namespace s3d
