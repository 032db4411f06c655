#include "document/mqo_items.hpp"

#include "document/mqo_numbers.hpp"
#include "document/mqo_tokens.hpp"
#include "kit/core/string_helpers.hpp"

using s3d::Optional;
using s3d::StringView;

namespace {

constexpr std::size_t npos = StringView::npos;

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

MqoItemMatch makeMatch(StringView line, std::size_t begin, std::size_t end, std::size_t captureBegin,
                       std::size_t captureEnd) {
    return {begin, end - begin, line.substr(captureBegin, captureEnd - captureBegin)};
}

StringView searchedLine(StringView line) {
    const StringView trimmed = s3d::trimView(line);
    return trimmed.substr(0, trimmed.find(u'\0'));
}

// Calls `take` with each value of a list item: the pieces between its spaces, the empty ones left out, since
// files write "V( 0 1 2)" and "col(1  1 1 1)" with spaces that separate values and stand for none.
template <class Take>
void forEachValue(StringView list, Take&& take) {
    s3d::forEachPiece(list, u' ', [&](StringView piece) {
        if (!piece.empty()) take(piece);
    });
}

// Sets red, green, blue (and alpha) from the first values of `list` when it has at least `needed` of them.
bool readColor(StringView list, std::size_t needed, s3d::ColorRGBA& color, bool withAlpha) {
    double value[4];
    std::size_t count = 0;
    forEachValue(list, [&](StringView piece) {
        if (count < std::size(value)) value[count] = toDouble(piece);
        ++count;
    });
    if (count < needed) return false;
    color.r = value[0];
    color.g = value[1];
    color.b = value[2];
    if (withAlpha) color.a = value[3];
    return true;
}

template <class Set>
void ifItem(const ItemFinder& finder, const MqoItemPattern& pattern, Set&& set) {
    if (const Optional<MqoItemMatch> match = finder.find(pattern)) set(match->capture);
}

}  // namespace

ItemFinder::ItemFinder(StringView line) : m_line(line) {
    for (std::size_t p = line.find(u'('); p != npos; p = line.find(u'(', p + 1)) {
        if (m_count < m_few.size()) m_few[m_count] = p;
        else m_more.push_back(p);
        ++m_count;
    }
}

Optional<MqoItemMatch> ItemFinder::find(const MqoItemPattern& pattern) const {
    const StringView line = m_line;
    const std::size_t n = line.size(), k = pattern.name.size();
    std::size_t quote = npos;  // the first quote at or after the last one looked for
    bool quoteKnown = false;
    // Every item begins with its name right before a "(": trying the parentheses in order finds the leftmost.
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::size_t open = i < m_few.size() ? m_few[i] : m_more[i - m_few.size()];
        if (open < k || line.compare(open - k, k, pattern.name) != 0) continue;
        const std::size_t at = open - k;
        std::size_t q = open + 1;
        switch (pattern.value) {
            case MqoItemValue::Digits: {
                std::size_t r = q;
                while (r < n && isAsciiDigit(line[r])) ++r;
                if (r > q && r < n && line[r] == u')') return makeMatch(line, at, r + 1, q, r);
                break;
            }
            case MqoItemValue::List: {
                if (q >= n || line[q] == u')') break;
                // The capture runs to the first ")"; without one no later item can close either.
                const std::size_t close = line.find(u')', q);
                if (close == npos) return std::nullopt;
                return makeMatch(line, at, close + 1, q, close);
            }
            case MqoItemValue::Quoted: {
                if (q >= n || line[q] != u'"') break;
                ++q;
                if (!quoteKnown || quote < q) {
                    quote = line.find(u'"', q);
                    quoteKnown = true;
                }
                if (quote == npos) return std::nullopt;
                if (quote + 1 < n && line[quote + 1] == u')') return makeMatch(line, at, quote + 2, q, quote);
                break;
            }
        }
    }
    return std::nullopt;
}

Optional<MqoItemMatch> searchItem(StringView line, const MqoItemPattern& pattern) { return ItemFinder(line).find(pattern); }

Optional<MqoItemMatch> searchLeadingQuote(StringView line) {
    if (line.empty() || line[0] != u'"') return std::nullopt;
    const std::size_t close = line.find(u'"', 1);
    if (close == npos) return std::nullopt;
    return makeMatch(line, 0, close + 1, 1, close);
}

MqoMaterial parseMaterialLine(StringView rawLine) {
    const StringView line = searchedLine(rawLine);
    MqoMaterial m;
    if (const Optional<MqoItemMatch> name = searchLeadingQuote(line)) m.name = name->capture;
    const ItemFinder finder(line);
    const auto& items = kMaterialItems;
    ifItem(finder, items[0], [&](StringView v) { m.shader = toInt32(v); });
    ifItem(finder, items[1], [&](StringView v) { m.dbls = toInt32(v); });
    ifItem(finder, items[2], [&](StringView v) {
        if (readColor(v, 4, m.col, true)) {
            m.spc_col.r = m.amb_col.r = m.col.r;
            m.spc_col.g = m.amb_col.g = m.col.g;
            m.spc_col.b = m.amb_col.b = m.col.b;
        }
    });
    ifItem(finder, items[3], [&](StringView v) { readColor(v, 3, m.spc_col, false); });
    ifItem(finder, items[4], [&](StringView v) { readColor(v, 3, m.amb_col, false); });
    double* reals[] = {&m.dif, &m.amb, &m.emi, &m.spc, &m.power, &m.reflect, &m.refract};
    for (std::size_t i = 0; i < std::size(reals); ++i) {
        ifItem(finder, items[5 + i], [&](StringView v) { *reals[i] = toDouble(v); });
    }
    ifItem(finder, items[12], [&](StringView v) { m.tex = s3d::String(v); });
    ifItem(finder, items[13], [&](StringView v) { m.aplane = s3d::String(v); });
    ifItem(finder, items[14], [&](StringView v) { m.bump = s3d::String(v); });
    return m;
}

MqoFace parseFaceLine(StringView rawLine) {
    const StringView line = searchedLine(rawLine);
    MqoFace f;
    const ItemFinder finder(line);
    const auto& items = kFaceItems;
    ifItem(finder, items[0], [&](StringView v) {
        f.V.reserve(splitTokens(v).count);
        forEachValue(v, [&](StringView piece) { f.V.push_back(toInt32(piece)); });
    });
    ifItem(finder, items[1], [&](StringView v) { f.M = toInt32(v); });
    ifItem(finder, items[2], [&](StringView v) { f.uid = toInt32(v); });
    ifItem(finder, items[3], [&](StringView v) {
        f.UV.reserve(splitTokens(v).count / 2);
        bool haveX = false;
        double x = 0.0;
        forEachValue(v, [&](StringView piece) {
            if (!haveX) {
                x = toDouble(piece);
            } else {
                f.UV.push_back({x, toDouble(piece)});
            }
            haveX = !haveX;
        });
    });
    ifItem(finder, items[4], [&](StringView v) {
        forEachValue(v, [&](StringView piece) { f.CRS.push_back(toDouble(piece)); });
    });
    return f;
}
