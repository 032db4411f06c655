#include "document/mqo_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

#include "kit/core/types.hpp"

using s3d::StringView;

namespace {

// The first code point of each block of ten decimal digits (Unicode category Nd) in the BMP.
constexpr char16_t kDigitZeros[] = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50,
    0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10,
};

// Unicode White_Space.
bool isSpace(char16_t c) {
    if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

int digitValue(char16_t c, int base) {
    int d = -1;
    if (c < 0x80) {
        const char16_t lower = c | 0x20;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && lower >= u'a' && lower <= u'f') d = lower - u'a' + 10;
    } else {
        d = decimalDigitValue(c);
    }
    return d < base ? d : -1;
}

inline std::size_t skipSpaces(StringView text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    return i;
}

// Parses what strtod would in the C locale; `s` holds ASCII only and no sign. None when no number begins it.
s3d::Optional<double> parseUnsignedReal(const char* s, std::size_t n) {
    double value = 0.0;
    std::from_chars_result r{};
    if (n >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        // "0x" without a hexadecimal mantissa is the number 0 followed by other text.
        if (n == 2 || s[2] == '-') return 0.0;
        r = std::from_chars(s + 2, s + n, value, std::chars_format::hex);
        if (r.ec == std::errc::invalid_argument) return 0.0;
    } else {
        if (n == 0 || s[0] == '-') return std::nullopt;
        r = std::from_chars(s, s + n, value);
        if (r.ec == std::errc::invalid_argument) return std::nullopt;
    }
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; strtod gives infinity or the underflowed value.
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
        const std::string copy(s, static_cast<std::size_t>(r.ptr - s));
        return strtod_l(copy.c_str(), nullptr, cLocale);
    }
    return value;
}

}  // namespace

int decimalDigitValue(char16_t c) {
    if (c < 0x80) return c >= u'0' && c <= u'9' ? c - u'0' : -1;
    const auto* next = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
    const char16_t zero = *(next - 1);
    return c - zero < 10 ? c - zero : -1;
}

std::int32_t toInt32(StringView text) {
    std::size_t i = skipSpaces(text);
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    int base = 10;
    if (i < n && decimalDigitValue(text[i]) == 0) {
        if (i + 1 < n && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d = digitValue(text[i], base);
        if (d < 0) break;
        magnitude = std::min<std::uint64_t>(magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d), kLimit);
    }
    if (negative) return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::min() : -static_cast<std::int32_t>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(magnitude);
}

namespace {

// Plain decimals of at most 2^53 as digits and 22 decimals: the digits and the power of ten are exact as doubles,
// so one division gives the correctly rounded value. False for every other form.
bool readShortDecimal(StringView text, std::size_t i, double& value) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char16_t* p = text.data() + i;
    const char16_t* const end = text.data() + text.size();
    const auto digit = [&] { return p < end && static_cast<char16_t>(*p - u'0') < 10; };
    std::uint64_t digits = 0;
    const char16_t* const whole = p;
    while (digit()) digits = digits * 10 + static_cast<std::uint64_t>(*p++ - u'0');
    std::size_t count = static_cast<std::size_t>(p - whole), decimals = 0;
    if (p < end && *p == u'.') {
        const char16_t* const fraction = ++p;
        while (digit()) digits = digits * 10 + static_cast<std::uint64_t>(*p++ - u'0');
        decimals = static_cast<std::size_t>(p - fraction);
        count += decimals;
    }
    // Nineteen digits cannot wrap around.
    if (count == 0 || count > 19 || digits > (std::uint64_t{1} << 53) || decimals > 22) return false;
    if (p < end) {
        const char16_t c = *p;
        if (c == u'e' || c == u'E' || c == u'x' || c == u'X' || c >= 0x80) return false;
    }
    value = static_cast<double>(digits) / kPowers[decimals];
    return true;
}

// Every form but the plain short decimal, from the text after the sign. None when no number begins there.
[[gnu::noinline]] s3d::Optional<double> readOtherReal(StringView text, std::size_t i) {
    const std::size_t n = text.size();
    // Copy the stretch that can belong to a number into ASCII, other scripts' digits as 0..9.
    char small[128];
    std::string large;
    char* out = small;
    std::size_t length = 0;
    for (std::size_t j = i; j < n; ++j) {
        const char16_t c = text[j];
        char a;
        if (c < 0x80 && ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                         c == u'.' || c == u'+' || c == u'-' || c == u'_' || c == u'(' || c == u')')) {
            a = static_cast<char>(c);
        } else if (const int d = decimalDigitValue(c); d >= 0) {
            a = static_cast<char>('0' + d);
        } else {
            break;
        }
        if (length == sizeof small) {
            large.assign(small, length);
            out = nullptr;
        }
        if (out) out[length] = a;
        else large += a;
        ++length;
    }
    return parseUnsignedReal(out ? small : large.data(), length);
}

}  // namespace

double toDouble(StringView text) {
    std::size_t i = skipSpaces(text);
    const std::size_t n = text.size();
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    double value;
    if (!readShortDecimal(text, i, value)) {
        const s3d::Optional<double> other = readOtherReal(text, i);
        // A sign with no number after it is no number: +0.0, as for any other text.
        if (!other) return 0.0;
        value = *other;
    }
    return negative ? -value : value;
}
