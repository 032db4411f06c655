#include "kit/core/text_reader.hpp"

#include "kit/core/binary_reader.hpp"
#include "kit/core/large_array.hpp"
#include "kit/core/string_helpers.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>
#include <unistd.h>

namespace s3d {

namespace {

constexpr std::size_t kChunk = TextReader::kDefaultChunkBytes;
constexpr char16_t kReplacement = u'\uFFFD';
// Text this long without a line feed is a line that may run to the end of the file.
constexpr std::size_t kLongText = std::size_t{4} << 20;

// Incremental check that a byte stream is well-formed UTF-8 (the same rules as fromUtf8).
struct Utf8Check {
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    bool ok = true;

    void feed(const unsigned char* s, std::size_t n) {
        std::size_t i = 0;
        while (i < n && ok) {
            if (need == 0) {
                while (i + 8 <= n) {
                    std::uint64_t word;
                    std::memcpy(&word, s + i, 8);
                    if (word & 0x8080808080808080ull) break;
                    i += 8;
                }
                if (i >= n) break;
                const unsigned char b = s[i++];
                if (b < 0x80) continue;
                const Utf8Lead lead = utf8Lead(b);
                if (lead.length == 0) {
                    ok = false;
                    break;
                }
                need = lead.length - 1, lo = lead.lo, hi = lead.hi;
            } else {
                const unsigned char b = s[i++];
                if (b < lo || b > hi) ok = false;
                lo = 0x80, hi = 0xBF;
                --need;
            }
        }
    }
    bool valid() const { return ok && need == 0; }
};

bool isSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// A surrogate that is not half of a high-low pair decodes no character.
void replaceLoneSurrogates(char16_t* units, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!isSurrogate(units[i])) continue;
        if (isHighSurrogate(units[i]) && i + 1 < n && isSurrogate(units[i + 1]) && !isHighSurrogate(units[i + 1]))
            ++i;
        else
            units[i] = kReplacement;
    }
}

// Length of the prefix that ends on a sequence boundary, so a sequence cut by the chunk end waits for its rest.
std::size_t completeUtf8Prefix(const unsigned char* s, std::size_t n) {
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const unsigned char b = s[n - k];
        if ((b & 0xC0) == 0x80) continue;
        if (b < 0xC0) return n;
        const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        return length > k ? n - k : n;
    }
    return n;
}

}  // namespace

TextReader::TextReader(const String& path) { open(path); }

TextReader::TextReader(const String& path, std::size_t chunkBytes)
    : m_chunkBytes(std::max<std::size_t>(chunkBytes, 1)) {
    open(path);
}

TextReader::~TextReader() { close(); }

bool TextReader::open(const String& path) {
    close();
    std::uint64_t size = 0;
    const int fd = openRegularFile(path, size);
    if (fd < 0) return false;
    m_fd = fd;
    m_open = true;
    m_sizeHint = static_cast<std::size_t>(size);
    m_bytesRead = 0;
    m_bytesEnd = false;
    readBytes();
    chooseEncoding();
    return true;
}

void TextReader::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_iconv) iconv_close(static_cast<iconv_t>(m_iconv));
    m_iconv = nullptr;
    m_open = false;
    m_encoding = Encoding::Unknown;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_bytesPos = 0;
    m_bytesEnd = true;
    m_text.clear();
    m_text.shrink_to_fit();
    m_textPos = 0;
    m_scanned = 0;
}

void TextReader::readBytes() {
    if (m_bytesEnd) return;
    if (m_bytesPos > 0) {
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_bytesPos));
        m_bytesPos = 0;
    }
    // One byte past the expected end, so that the read that meets the end comes at once.
    const std::size_t want = m_sizeHint > m_bytesRead ? std::min(m_chunkBytes, m_sizeHint - m_bytesRead + 1)
                             : m_sizeHint > 0         ? std::min<std::size_t>(m_chunkBytes, 4096)
                                                      : m_chunkBytes;
    const std::size_t old = m_bytes.size();
    m_bytes.resize(old + want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t r = ::read(m_fd, m_bytes.data() + old + got, want - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            // A read error ends the text like the end of the file does.
            m_bytesEnd = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    m_bytes.resize(old + got);
    m_bytesRead += got;
    if (m_bytesEnd) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void TextReader::chooseEncoding() {
    while (m_bytes.size() < 3 && !m_bytesEnd) readBytes();  // room for a signature however small the chunks
    const unsigned char* b = m_bytes.data();
    const std::size_t n = m_bytes.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        m_encoding = Encoding::UTF8;
        m_bytesPos = 3;
        return;
    }
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        m_encoding = Encoding::UTF16LE;
        m_bytesPos = 2;
        return;
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        m_encoding = Encoding::UTF16BE;
        m_bytesPos = 2;
        return;
    }

    // The whole file decides, so the rest is checked with pread and the read position stays where it is.
    Utf8Check check;
    check.feed(b, n);
    if (!m_bytesEnd && check.ok) {
        std::vector<unsigned char> scratch(kChunk);
        off_t offset = static_cast<off_t>(n);
        for (;;) {
            const ssize_t r = ::pread(m_fd, scratch.data(), kChunk, offset);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && errno == ESPIPE) {
                // A pipe cannot be read twice: keep all of it.
                const std::size_t checked = m_bytes.size();
                while (!m_bytesEnd) readBytes();
                check.feed(m_bytes.data() + checked, m_bytes.size() - checked);
                break;
            }
            if (r <= 0) break;
            check.feed(scratch.data(), static_cast<std::size_t>(r));
            if (!check.ok) break;
            offset += r;
        }
    }
    if (check.valid()) {
        m_encoding = Encoding::UTF8;
        return;
    }
    m_encoding = Encoding::CP932;
    const char* wide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    const iconv_t cd = iconv_open(wide, "CP932");
    m_iconv = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

// Appends the next decoded chunk to the text, after dropping what has been read; false once nothing is left.
bool TextReader::decodeMore() {
    if (m_textPos > 0) {
        m_text.erase(0, m_textPos);
        m_scanned -= std::min(m_scanned, m_textPos);
        m_textPos = 0;
    }
    if (m_text.size() >= kLongText) reserveRest();
    const std::size_t before = m_text.size();
    for (;;) {
        const std::size_t available = m_bytes.size() - m_bytesPos;
        if (available > 0) {
            m_bytesPos += decode(m_bytes.data() + m_bytesPos, available, m_bytesEnd);
            if (m_text.size() > before) return true;
        }
        if (m_bytesEnd) return false;
        readBytes();
    }
}

// A long line is given room for the rest of the file once, in huge pages: grown by doubling, it would be copied
// at every step and held twice while it moves, and its pages faulted in one by one. Room it does not fill is never
// touched; where there is no such room to have, it grows as before.
void TextReader::reserveRest() {
    const std::size_t room = unitsLeft() + 1;
    if (room <= m_text.capacity()) return;
    try {
        String grown;
        grown.reserve(room);
        adviseHugePages(grown.data(), grown.capacity() * sizeof(char16_t));
        grown.assign(m_text);
        m_text.swap(grown);
    } catch (const std::bad_alloc&) {
    }
}

std::size_t TextReader::decode(const unsigned char* b, std::size_t n, bool final) {
    switch (m_encoding) {
        case Encoding::UTF16LE:
        case Encoding::UTF16BE: {
            const int high = m_encoding == Encoding::UTF16LE ? 1 : 0;
            const auto unitAt = [&](std::size_t i) {
                return static_cast<char16_t>((b[2 * i + high] << 8) | b[2 * i + 1 - high]);
            };
            std::size_t units = n / 2;
            // A high surrogate at the chunk's end waits for the unit after it, unless the text ends there.
            if (!final && units > 0 && isHighSurrogate(unitAt(units - 1))) --units;
            const std::size_t old = m_text.size();
            m_text.resize(old + units);
            char16_t* out = m_text.data() + old;
            bool surrogates = false;
            for (std::size_t i = 0; i < units; ++i) {
                out[i] = unitAt(i);
                surrogates |= isSurrogate(out[i]);
            }
            if (surrogates) replaceLoneSurrogates(out, units);
            if (final && n % 2 != 0) {
                m_text += kReplacement;
                return n;
            }
            return units * 2;
        }
        case Encoding::CP932:
            return decodeCp932(b, n, final);
        case Encoding::UTF8:
        case Encoding::Unknown:
            break;
    }
    const std::size_t used = final ? n : completeUtf8Prefix(b, n);
    appendFromUtf8(m_text, std::string_view(reinterpret_cast<const char*>(b), used));
    return used;
}

std::size_t TextReader::decodeCp932(const unsigned char* b, std::size_t n, bool final) {
    std::size_t i = 0;
    while (i < n) {
        if (b[i] < 0x80) {
            const std::size_t j = i + asciiPrefix(b + i, n - i);
            appendBytesAsUnits(m_text, b + i, b + j);
            i = j;
            continue;
        }
        // Only the stretches with bytes above 0x7F go through iconv. A character is one or two bytes, so an ASCII
        // byte after an ASCII byte always starts one: a stretch ends there, and nowhere else but the chunk's end.
        std::size_t j = i + 1;
        while (j < n && (b[j] >= 0x80 || b[j - 1] >= 0x80)) ++j;
        const std::size_t used = convertCp932(b + i, j - i, final || j < n);
        i += used;
        if (i < j) break;  // a lead byte at the chunk's end waits for the byte after it
    }
    return i;
}

// Decodes `size` bytes that begin on a character; a byte that starts no character here stands for U+FFFD and
// decoding goes on with the next byte, so a file decodes the same however it is cut into chunks. Unless the
// bytes are `complete`, a lead byte at their end is left for the next call. Returns the bytes used.
std::size_t TextReader::convertCp932(const unsigned char* bytes, std::size_t size, bool complete) {
    if (!m_iconv) {
        for (std::size_t i = 0; i < size; ++i) m_text += bytes[i] < 0x80 ? char16_t(bytes[i]) : kReplacement;
        return size;
    }
    const std::size_t old = m_text.size();
    const auto cd = static_cast<iconv_t>(m_iconv);
    // One code unit per byte at most for this code page; the buffer still grows if that ever fails.
    std::size_t capacity = size;
    m_text.resize(old + capacity);
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes));
    std::size_t inLeft = size;
    std::size_t written = 0;  // bytes of UTF-16 output
    auto grow = [&] {
        capacity += size + 2;
        m_text.resize(old + capacity);
    };
    while (inLeft > 0) {
        char* out = reinterpret_cast<char*>(m_text.data() + old) + written;
        std::size_t outLeft = capacity * 2 - written;
        const std::size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
        written = capacity * 2 - outLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        const bool incomplete = errno == EINVAL;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (incomplete && !complete) break;
        // EILSEQ, or EINVAL at the very end of the text.
        if (capacity * 2 - written < 2) grow();
        m_text[old + written / 2] = kReplacement;
        written += 2;
        ++in;
        --inLeft;
    }
    m_text.resize(old + written / 2);
    return size - inLeft;
}

bool TextReader::readLineView(StringView& line) {
    line = {};
    if (!m_open) return false;
    for (;;) {
        const std::size_t lf = findUnit(m_text, u'\n', std::max(m_textPos, m_scanned));
        if (lf != String::npos) {
            line = StringView(m_text).substr(m_textPos, lf - m_textPos);
            if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
            m_textPos = lf + 1;
            return true;
        }
        m_scanned = m_text.size();
        if (!decodeMore()) {
            if (m_textPos == m_text.size()) return false;
            line = StringView(m_text).substr(m_textPos);
            m_textPos = m_text.size();
            return true;
        }
    }
}

StringView TextReader::peekLines() {
    if (!m_open) return {};
    for (;;) {
        const std::size_t from = std::max(m_textPos, m_scanned);
        for (std::size_t end = m_text.size(); end > from; --end) {
            if (m_text[end - 1] == u'\n') return StringView(m_text).substr(m_textPos, end - m_textPos);
        }
        m_scanned = m_text.size();
        if (!decodeMore()) return StringView(m_text).substr(m_textPos);
    }
}

bool TextReader::readLine(String& line) {
    StringView view;
    const bool got = readLineView(view);
    line.assign(view);
    return got;
}

Optional<String> TextReader::readLine() {
    String line;
    if (!readLine(line)) return std::nullopt;
    return line;
}

}  // namespace s3d
