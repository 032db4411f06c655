/*
 * String utilities over UTF-16 code units: trimming, splitting, prefix tests, file extensions,
 * padding and integer formatting, plus findUnit and countUnit, which compare eight code units per
 * vector step before finishing unit by unit.
 */
#include "kit/core/string_helpers.hpp"

#include <algorithm>
#include <cstring>

namespace s3d {

namespace {

bool isTrimmed(char16_t c) { return c <= 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

StringView trimView(StringView text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin])) ++begin;
    while (end > begin && isTrimmed(text[end - 1])) --end;
    // An all-trimmed text leaves begin equal to end and gives an empty view.
    return text.substr(begin, end - begin);
}

String trimString(StringView text) { return String(trimView(text)); }

Array<String> splitString(StringView text, char16_t separator) {
    Array<String> pieces;
    forEachPiece(text, separator, [&](StringView piece) { pieces.emplace_back(piece); });
    return pieces;
}

bool hasPrefix(StringView text, StringView prefix) { return text.starts_with(prefix); }

namespace {

// Eight code units at a time; without vector registers the compiler splits it into plain operations.
using Units8 = std::uint16_t __attribute__((vector_size(16)));

Units8 repeated(char16_t u) { return Units8{u, u, u, u, u, u, u, u}; }

Units8 loadUnits(const char16_t* units) {
    Units8 v;
    std::memcpy(&v, units, sizeof v);
    return v;
}

}  // namespace

std::size_t findUnit(StringView text, char16_t unit, std::size_t from) {
    const char16_t* units = text.data();
    const std::size_t n = text.size();
    const Units8 pattern = repeated(unit);
    std::size_t i = from;
    // Each step checks two vectors of eight. A block with any hit only ends the vector loop, and
    // the scalar loop below then finds the exact position from that block's start.
    for (; i + 16 <= n; i += 16) {
        const auto hits = (loadUnits(units + i) == pattern) | (loadUnits(units + i + 8) == pattern);
        std::uint64_t words[2];
        std::memcpy(words, &hits, sizeof words);
        if ((words[0] | words[1]) != 0) break;
    }
    for (; i < n; ++i) {
        if (units[i] == unit) return i;
    }
    return StringView::npos;
}

std::size_t countUnit(StringView text, char16_t unit) {
    const char16_t* units = text.data();
    const std::size_t n = text.size();
    const Units8 pattern = repeated(unit);
    std::size_t count = 0, i = 0;
    // A hit is a lane of all ones, -1: each lane of `sums` counts up to 65535 of them before it is added up.
    while (i + 8 <= n) {
        Units8 sums{};
        // Stopping at n - 7 keeps every load of eight inside the text, and the cap of 65535 steps
        // keeps a 16-bit lane from wrapping. For example, n = 20 runs i = 0 and 8 and leaves
        // 16..19 to the scalar loop.
        for (const std::size_t stop = std::min(n - 7, i + 8 * 65535); i < stop; i += 8) {
            sums -= static_cast<Units8>(loadUnits(units + i) == pattern);
        }
        for (int lane = 0; lane < 8; ++lane) count += sums[lane];
    }
    for (; i < n; ++i) count += units[i] == unit;
    return count;
}

String fileExtension(StringView path) {
    // Only the last path component is searched, so a dot in a directory name gives no extension;
    // "a.tar.gz" gives "gz" and "name." gives an empty one.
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
    // The largest magnitude, 2^63, has 19 digits, so 20 slots are enough; digits are stored lowest
    // first and read back in reverse.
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
