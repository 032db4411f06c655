/*
 * Reads the name(values) items of material and face lines into records. ItemFinder records every
 * "(" of a line once; each pattern then tries those positions left to right, checking the name
 * just before and the value form just after, which finds the leftmost match in linear time.
 * readItems walks a table of rows, each pairing a pattern with a setter that turns the capture
 * into a field. Face lines gather texture pairs and CRS values in shared vectors, leaving faces
 * with counts until placeFaceValues copies the values into one block and points each face at its
 * slice.
 */
#include "document/mqo_items.hpp"

#include <algorithm>
#include <utility>

#include "document/mqo_numbers.hpp"
#include "kit/core/string_helpers.hpp"

using s3d::Optional;
using s3d::StringView;

namespace {

constexpr std::size_t npos = StringView::npos;

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

MqoItemMatch makeMatch(StringView line, std::size_t begin, std::size_t end, std::size_t captureBegin,
                       std::size_t captureEnd) {
    // Position and length span the whole item, from its name through the closing parenthesis; the
    // capture is only the text inside.
    return {begin, end - begin, line.substr(captureBegin, captureEnd - captureBegin)};
}

StringView searchedLine(StringView line) {
    const StringView trimmed = s3d::trimView(line);
    // Reading stops at the first NUL; when there is none, the substring spans the whole trimmed
    // line.
    return trimmed.substr(0, s3d::findUnit(trimmed, u'\0'));
}

// Calls `take` with each value of a list item: the pieces between its spaces, the empty ones left out, since
// files write "V( 0 1 2)" and "col(1  1 1 1)" with spaces that separate values and stand for none.
template <class Take>
void forEachValue(StringView list, Take&& take) {
    s3d::forEachPiece(list, u' ', [&](StringView piece) {
        if (!piece.empty()) take(piece);
    });
}

// The pieces between the spaces of a list, empty ones included: enough room for its values.
std::size_t pieceCount(StringView list) { return static_cast<std::size_t>(std::count(list.begin(), list.end(), u' ')) + 1; }

// Sets red, green, blue (and alpha) from the first values of `list` when it has at least `needed` of them.
bool readColor(StringView list, std::size_t needed, s3d::ColorRGBA& color, bool withAlpha) {
    double value[4];
    std::size_t count = 0;
    forEachValue(list, [&](StringView piece) {
        // Only four values are stored, but all are counted, so a list longer than needed still
        // passes the check below.
        if (count < std::size(value)) value[count] = toDouble(piece);
        ++count;
    });
    if (count < needed) return false;
    color.r = value[0];
    color.g = value[1];
    color.b = value[2];
    // Alpha is read only for col, whose needed count of four guarantees that value[3] was stored.
    if (withAlpha) color.a = value[3];
    return true;
}

}  // namespace

ItemFinder::ItemFinder(StringView line) : m_line(line) {
    // Each "(" is recorded once, so later find calls walk these positions instead of rescanning
    // the line; the first 16 stay in the array and the rest go to m_more.
    for (std::size_t p = s3d::findUnit(line, u'('); p != npos; p = s3d::findUnit(line, u'(', p + 1)) {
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
        // The name must end right at the parenthesis, so on "spc_col(1 1 1) col(0 0 0 1)" a search
        // for col first matches the tail of spc_col, as the regular expression would.
        if (!line.substr(0, open).ends_with(pattern.name)) continue;
        const std::size_t at = open - k;
        std::size_t q = open + 1;
        switch (pattern.value) {
            case MqoItemValue::Digits: {
                std::size_t r = q;
                while (r < n && isAsciiDigit(line[r])) ++r;
                // At least one digit followed directly by ")": M(12) captures 12, while M() and
                // M(1 2) fall through to the next "(".
                if (r > q && r < n && line[r] == u')') return makeMatch(line, at, r + 1, q, r);
                break;
            }
            case MqoItemValue::List: {
                // An empty list fails only at this "("; a later one may still hold the item.
                if (q >= n || line[q] == u')') break;
                // The capture runs to the first ")"; without one no later item can close either.
                const std::size_t close = s3d::findUnit(line, u')', q);
                if (close == npos) return std::nullopt;
                return makeMatch(line, at, close + 1, q, close);
            }
            case MqoItemValue::Quoted: {
                if (q >= n || line[q] != u'"') break;
                ++q;
                // Openings only move right, so the cached closing quote is reused until an opening
                // passes it, which keeps quote searches linear over all parentheses.
                if (!quoteKnown || quote < q) {
                    quote = line.find(u'"', q);
                    quoteKnown = true;
                }
                // No closing quote after this opening means none after any later opening either.
                if (quote == npos) return std::nullopt;
                // The first quote after the opening one ends the capture: tex("a.png") captures
                // a.png and tex("") an empty view; a quote not followed by ")" fails this "("
                // only.
                if (quote + 1 < n && line[quote + 1] == u')') return makeMatch(line, at, quote + 2, q, quote);
                break;
            }
        }
    }
    return std::nullopt;
}

// Builds a finder for one search; readItems shares one finder across all rows.
Optional<MqoItemMatch> searchItem(StringView line, const MqoItemPattern& pattern) { return ItemFinder(line).find(pattern); }

Optional<MqoItemMatch> searchLeadingQuote(StringView line) {
    if (line.empty() || line[0] != u'"') return std::nullopt;
    const std::size_t close = line.find(u'"', 1);
    if (close == npos) return std::nullopt;
    // The match covers both quotes; the capture excludes them.
    return makeMatch(line, 0, close + 1, 1, close);
}

namespace {

// The record that a field belongs to, so that a setter names nothing but its field.
template <class Record, class Value>
Record recordOf(Value Record::*);

// Record is deduced from the member pointer through recordOf, which is only declared and used
// inside decltype, so each setter is written as nothing but &Type::member.
template <auto field>
void setInteger(decltype(recordOf(field))& record, StringView capture) {
    record.*field = toInt32(capture);
}

template <auto field>
void setReal(decltype(recordOf(field))& record, StringView capture) {
    record.*field = toDouble(capture);
}

template <auto field>
void setText(decltype(recordOf(field))& record, StringView capture) {
    record.*field = s3d::String(capture);
}

template <auto field>
void setRgb(decltype(recordOf(field))& record, StringView list) {
    // A list of fewer than three values leaves the field as it was.
    readColor(list, 3, record.*field, false);
}

constexpr MqoItem<MqoMaterial> kMaterialTable[] = {
    {{u"shader", MqoItemValue::Digits}, setInteger<&MqoMaterial::shader>},
    {{u"dbls", MqoItemValue::Digits}, setInteger<&MqoMaterial::dbls>},
    {{u"col", MqoItemValue::List},
     [](MqoMaterial& m, StringView list) {
         // A col of fewer than four values changes nothing, not even spc_col or amb_col.
         if (!readColor(list, 4, m.col, true)) return;
         m.spc_col.r = m.amb_col.r = m.col.r;
         m.spc_col.g = m.amb_col.g = m.col.g;
         m.spc_col.b = m.amb_col.b = m.col.b;
     }},
    {{u"spc_col", MqoItemValue::List}, setRgb<&MqoMaterial::spc_col>},
    {{u"amb_col", MqoItemValue::List}, setRgb<&MqoMaterial::amb_col>},
    {{u"dif", MqoItemValue::List}, setReal<&MqoMaterial::dif>},
    {{u"amb", MqoItemValue::List}, setReal<&MqoMaterial::amb>},
    {{u"emi", MqoItemValue::List}, setReal<&MqoMaterial::emi>},
    {{u"spc", MqoItemValue::List}, setReal<&MqoMaterial::spc>},
    {{u"power", MqoItemValue::List}, setReal<&MqoMaterial::power>},
    {{u"reflect", MqoItemValue::List}, setReal<&MqoMaterial::reflect>},
    {{u"refract", MqoItemValue::List}, setReal<&MqoMaterial::refract>},
    {{u"tex", MqoItemValue::Quoted}, setText<&MqoMaterial::tex>},
    {{u"aplane", MqoItemValue::Quoted}, setText<&MqoMaterial::aplane>},
    {{u"bump", MqoItemValue::Quoted}, setText<&MqoMaterial::bump>},
};

constexpr MqoItem<MqoFaceLine> kFaceTable[] = {
    {{u"V", MqoItemValue::List},
     [](MqoFaceLine& l, StringView list) {
         // One slot per space-separated piece, empty ones included, is an upper bound on the
         // values, so the pushes below need no further growth.
         l.face.V.reserve(pieceCount(list));
         forEachValue(list, [&](StringView piece) { l.face.V.push_back(toInt32(piece)); });
     }},
    {{u"M", MqoItemValue::Digits}, [](MqoFaceLine& l, StringView digits) { l.face.M = toInt32(digits); }},
    {{u"UID", MqoItemValue::Digits}, [](MqoFaceLine& l, StringView digits) { l.face.uid = toInt32(digits); }},
    {{u"UV", MqoItemValue::List},
     [](MqoFaceLine& l, StringView list) {
         const std::size_t before = l.uv.size();
         bool haveX = false;
         double x = 0.0;
         forEachValue(list, [&](StringView piece) {
             // Values pair up as x, then y; an unpaired last value is left out.
             if (!haveX) x = toDouble(piece);
             else l.uv.push_back({x, toDouble(piece)});
             haveX = !haveX;
         });
         // The face is given a null pointer and the count of pairs this item added;
         // placeFaceValues later supplies the real place.
         l.face.UV.borrow(nullptr, l.uv.size() - before);
     }},
    {{u"CRS", MqoItemValue::List},
     [](MqoFaceLine& l, StringView list) {
         const std::size_t before = l.crs.size();
         forEachValue(list, [&](StringView piece) { l.crs.push_back(toDouble(piece)); });
         l.face.CRS.borrow(nullptr, l.crs.size() - before);
     }},
};

template <class Record>
void readItems(StringView line, std::span<const MqoItem<Record>> items, Record& record) {
    // One finder serves every row, so the line's parentheses are found once per line.
    const ItemFinder finder(line);
    for (const MqoItem<Record>& item : items) {
        // A row whose item is absent leaves its field at the record's default.
        if (const Optional<MqoItemMatch> match = finder.find(item.pattern)) item.set(record, match->capture);
    }
}

}  // namespace

// constinit forces constant initialization, so code in other translation units sees filled spans
// even during static initialization.
constinit const std::span<const MqoItem<MqoMaterial>> kMaterialItems{kMaterialTable};
constinit const std::span<const MqoItem<MqoFaceLine>> kFaceItems{kFaceTable};

MqoMaterial parseMaterialLine(StringView rawLine) {
    const StringView line = searchedLine(rawLine);
    MqoMaterial m;
    // The name must open the trimmed line; a line without a leading quote keeps the default name.
    if (const Optional<MqoItemMatch> name = searchLeadingQuote(line)) m.name = name->capture;
    readItems(line, kMaterialItems, m);
    return m;
}

// target is passed by value but holds references, so the face and both vectors are filled in
// place.
void readFaceLine(StringView rawLine, MqoFaceLine target) { readItems(searchedLine(rawLine), kFaceItems, target); }

void placeFaceValues(std::span<MqoFace> faces, std::span<const s3d::Point2D> uv, std::span<const double> crs,
                     void* room) {
    // room holds all texture pairs first, then all CRS values directly after them.
    auto* pair = static_cast<s3d::Point2D*>(room);
    auto* value = reinterpret_cast<double*>(pair + uv.size());
    std::copy(uv.begin(), uv.end(), pair);
    std::copy(crs.begin(), crs.end(), value);
    for (MqoFace& face : faces) {
        // std::exchange hands each face the current pointer and advances it by the face's count:
        // with UV counts 3, 0 and 4, the first face gets pairs 0 to 2, the second none, the third
        // 3 to 6.
        if (const std::size_t n = face.UV.size()) face.UV.borrow(std::exchange(pair, pair + n), n);
        if (const std::size_t n = face.CRS.size()) face.CRS.borrow(std::exchange(value, value + n), n);
    }
}

MqoFace parseFaceLine(StringView rawLine) {
    std::vector<s3d::Point2D> uv;
    std::vector<double> crs;
    MqoFace f;
    readFaceLine(rawLine, {f, uv, crs});
    // This face has no shared room, so the collected values are assigned to it directly instead of
    // through placeFaceValues.
    f.UV = uv;
    f.CRS = crs;
    return f;
}
