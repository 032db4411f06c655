#include "kit/core/string_helpers.hpp"

namespace s3d {

namespace {

bool isTrimmed(char16_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

StringView trimView(StringView text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

String trimString(StringView text) { return String(trimView(text)); }

Array<String> splitString(StringView text, char16_t separator) {
    Array<String> pieces;
    forEachPiece(text, separator, [&](StringView piece) { pieces.emplace_back(piece); });
    return pieces;
}

bool hasPrefix(StringView text, StringView prefix) { return text.starts_with(prefix); }

String fileExtension(StringView path) {
    const std::size_t slash = path.find_last_of(u"/\\");
    const StringView name = slash == StringView::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind(u'.');
    if (dot == StringView::npos) return {};
    String extension(name.substr(dot + 1));
    for (char16_t& c : extension) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return extension;
}

String padLeft(StringView text, std::size_t width, char16_t fill) {
    String out;
    if (text.size() < width) out.assign(width - text.size(), fill);
    out += text;
    return out;
}

String formatInt(std::int64_t value) {
    // Built from the magnitude as unsigned so that the most negative value needs no special case.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char16_t digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    String out;
    if (value < 0) out += u'-';
    while (n > 0) out += digits[--n];
    return out;
}

}  // namespace s3d
