#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace s3d {

// What a UTF-8 lead byte starts (Unicode table 3-7): the sequence length, 0 for a byte that starts none, and
// the range allowed for the second byte.
struct Utf8Lead {
    int length;
    unsigned char lo, hi;
};
Utf8Lead utf8Lead(unsigned char b0);

// UTF-16 code units; UTF-8 only where text leaves the program (files, GUI, dialogs).
using String = std::u16string;
using StringView = std::u16string_view;

// Unpaired surrogates become U+FFFD.
std::string toUtf8(StringView text);
// Bytes that are not well-formed UTF-8 become U+FFFD, one per maximal ill-formed subsequence.
String fromUtf8(std::string_view text);
// Appends each byte as the code unit of the same value (for runs of ASCII).
void appendBytesAsUnits(String& out, const unsigned char* begin, const unsigned char* end);
// The number of bytes below 0x80 at the start of `bytes`.
std::size_t asciiPrefix(const unsigned char* bytes, std::size_t size);
// The same decoding, appended to `out`; ASCII runs take a fast path.
void appendFromUtf8(String& out, std::string_view text);

}  // namespace s3d
