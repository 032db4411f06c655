/*
 * Converts between the program's UTF-16 strings and UTF-8. toUtf8 pairs surrogates into code
 * points and encodes each one, while appendFromUtf8 checks UTF-8 against utf8Lead's table. It
 * copies ASCII runs in bulk through asciiPrefix and appendBytesAsUnits and decodes other sequences
 * one at a time.
 */
#include "kit/core/string.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace s3d {

namespace {

// Encodes one code point in 1 to 4 bytes; toUtf8 passes only values up to 0x10FFFF and replaces
// lone surrogates before they get here.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

Utf8Lead utf8Lead(unsigned char b0) {
    // C0 and C1 are absent because they could only start overlong forms; E0 and F0 narrow the
    // second byte against overlong forms, ED excludes surrogates and F4 stops at U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
    if (b0 == 0xE0) return {3, 0xA0, 0xBF};
    if (b0 >= 0xE1 && b0 <= 0xEC) return {3, 0x80, 0xBF};
    if (b0 == 0xED) return {3, 0x80, 0x9F};
    if (b0 >= 0xEE && b0 <= 0xEF) return {3, 0x80, 0xBF};
    if (b0 == 0xF0) return {4, 0x90, 0xBF};
    if (b0 >= 0xF1 && b0 <= 0xF3) return {4, 0x80, 0xBF};
    if (b0 == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0x80, 0xBF};
}

std::string toUtf8(StringView text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

void appendBytesAsUnits(String& out, const unsigned char* begin, const unsigned char* end) {
    using Bytes = unsigned char __attribute__((vector_size(16)));
    using Units = char16_t __attribute__((vector_size(32)));
    const std::size_t old = out.size();
    const std::size_t n = static_cast<std::size_t>(end - begin);
    out.resize(old + n);
    char16_t* to = out.data() + old;
    std::size_t i = 0;
    // Sixteen bytes at a time are widened into sixteen 16-bit units by one vector conversion; the
    // tail of fewer than 16 is copied one by one.
    for (; i + 16 <= n; i += 16) {
        Bytes bytes;
        std::memcpy(&bytes, begin + i, 16);
        const Units units = __builtin_convertvector(bytes, Units);
        std::memcpy(to + i, &units, 32);
    }
    for (; i < n; ++i) to[i] = begin[i];
}

std::size_t asciiPrefix(const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        // Only each byte's top bit is kept; on a little-endian machine the lowest set bit belongs
        // to the first non-ASCII byte, so high = 0x8000 gives 15 / 8 = 1. Elsewhere the byte loop
        // below finds it.
        if (const std::uint64_t high = word & 0x8080808080808080ull) {
            if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(high) / 8;
            break;
        }
    }
    while (i < size && bytes[i] < 0x80) ++i;
    return i;
}

String fromUtf8(std::string_view text) {
    String out;
    appendFromUtf8(out, text);
    return out;
}

void appendFromUtf8(String& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            const std::size_t j = i + asciiPrefix(s + i, n - i);
            appendBytesAsUnits(out, s + i, s + j);
            i = j;
            continue;
        }
        const Utf8Lead lead = utf8Lead(b0);
        const int len = lead.length;
        const unsigned char lo = lead.lo, hi = lead.hi;
        if (len == 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // The lead byte has len + 1 marker bits, so a 3-byte lead keeps 0xFF >> 4 = 0x0F as
        // payload.
        char32_t c = b0 & (0xFF >> (len + 1));
        std::size_t j = 1;
        for (; j < static_cast<std::size_t>(len); ++j) {
            if (i + j >= n) break;
            const unsigned char b = s[i + j];
            // Only the second byte has the narrowed range; later bytes need just 0x80..0xBF.
            if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
            c = (c << 6) | (b & 0x3F);
        }
        if (j < static_cast<std::size_t>(len)) {
            out += u'\uFFFD';
            // Skipping only the j bytes that matched gives one U+FFFD per maximal ill-formed
            // subsequence, and the byte that broke the sequence is read again as a possible lead.
            i += j;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += len;
    }
}

}  // namespace s3d
