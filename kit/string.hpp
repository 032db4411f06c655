#pragma once

#include <string>
#include <string_view>

namespace s3d {

// UTF-16 code units; UTF-8 only where text leaves the program (files, GUI, dialogs).
using String = std::u16string;
using StringView = std::u16string_view;

// Unpaired surrogates become U+FFFD.
std::string toUtf8(StringView text);
// Bytes that are not well-formed UTF-8 become U+FFFD, one per maximal ill-formed subsequence.
String fromUtf8(std::string_view text);

}  // namespace s3d
