#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "document/mqo_document.hpp"
#include "kit/core/string.hpp"
#include "kit/core/types.hpp"

// Material and face lines hold items written name(values). Each item is found by a leftmost search over the
// whole line, as the regular expression name\((\d+)\), name\(([^\)]+)\) or name\(\"([^\"]*)\"\) would find it:
// an item may end a longer name (the col of spc_col), and an item without its closing parenthesis is passed
// over for a later one. Hand-written so that a search stays linear on lines of any length.

enum class MqoItemValue {
    Digits,  // (\d+) with the digits 0 to 9
    List,    // ([^\)]+)
    Quoted,  // \"([^\"]*)\"
};

struct MqoItemPattern {
    s3d::StringView name;
    MqoItemValue value;
};

struct MqoItemMatch {
    std::size_t position = 0;
    std::size_t length = 0;
    s3d::StringView capture;
};

// Searches one line for any number of items; the line must outlive it.
class ItemFinder {
public:
    explicit ItemFinder(s3d::StringView line);
    s3d::Optional<MqoItemMatch> find(const MqoItemPattern& pattern) const;

private:
    s3d::StringView m_line;
    std::array<std::size_t, 16> m_few{};  // positions of "("
    std::vector<std::size_t> m_more;
    std::size_t m_count = 0;
};

s3d::Optional<MqoItemMatch> searchItem(s3d::StringView line, const MqoItemPattern& pattern);

// ^\"([^\"]*)\": the quoted name at the very start of a material line.
s3d::Optional<MqoItemMatch> searchLeadingQuote(s3d::StringView line);

// One item of a line: the pattern it is found by and what its capture sets. Each row sets its own fields, so an
// item is added in one row and a moved row still sets its own; the rows are searched in their order, which
// matters only where two items set one field.
template <class Record>
struct MqoItem {
    MqoItemPattern pattern;
    void (*set)(Record& record, s3d::StringView capture);
};

// The items of a material line after its name. col sets the red, green and blue of spc_col and amb_col as
// well, so it is searched before their own items.
extern const std::span<const MqoItem<MqoMaterial>> kMaterialItems;
// A face line being read: the face, and where its texture pairs and CRS values go until they are given a place.
struct MqoFaceLine {
    MqoFace& face;
    std::vector<s3d::Point2D>& uv;
    std::vector<double>& crs;
};
extern const std::span<const MqoItem<MqoFaceLine>> kFaceItems;

// Both trim the line and read it only up to a NUL code unit.
MqoMaterial parseMaterialLine(s3d::StringView line);
MqoFace parseFaceLine(s3d::StringView line);

// parseFaceLine for the reader of a face block, into a default face: the texture pairs and CRS values are
// appended to the target's and the face holds their counts only, until placeFaceValues gives them their place.
void readFaceLine(s3d::StringView line, MqoFaceLine target);
// Copies the values that readFaceLine appended for `faces`, in their order, to `room` (of the size of both) and
// points the faces at them.
void placeFaceValues(std::span<MqoFace> faces, std::span<const s3d::Point2D> uv, std::span<const double> crs,
                     void* room);
