/*
 * Splits a line at each U+0020, keeping the first four tokens and counting all of them, and finds
 * the text between its first two double quotes.
 */
#include "document/mqo_tokens.hpp"

using s3d::StringView;

MqoTokens splitTokens(StringView line) {
    MqoTokens tokens;
    if (line.empty()) return tokens;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = line.find(u' ', begin);
        const std::size_t stop = end == StringView::npos ? line.size() : end;
        // Tokens past kKept are only counted, so count still tells lines with extra fields apart.
        if (tokens.count < MqoTokens::kKept) tokens.token[tokens.count] = line.substr(begin, stop - begin);
        ++tokens.count;
        if (end == StringView::npos) return tokens;
        begin = end + 1;
    }
}

s3d::Optional<StringView> quotedText(StringView line) {
    const std::size_t first = line.find(u'"');
    if (first == StringView::npos) return std::nullopt;
    const std::size_t second = line.find(u'"', first + 1);
    if (second == StringView::npos) return std::nullopt;
    return line.substr(first + 1, second - first - 1);
}
