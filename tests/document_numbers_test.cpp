#include "document/mqo_numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

using s3d::String;
using s3d::StringView;

TEST(MqoNumbers, IntegerConversion) {
    struct Case {
        StringView text;
        std::int32_t value;
    };
    // "09" gives 0: the leading 0 chose octal and 9 ends the number. Out-of-range values,
    // 0xFFFFFFFF among them, clamp to the int32 limits.
    const Case cases[] = {
        {u"12abc", 12},
        {u"0x1F", 31},
        {u"0X1f", 31},
        {u"010", 8},
        {u"09", 0},
        {u"-7", -7},
        {u"+7", 7},
        {u"", 0},
        {u"word", 0},
        {u"0x", 0},
        {u"0xg", 0},
        {u"-0x10", -16},
        {u"  \t42", 42},
        {u"- 4", 0},
        {u"-", 0},
        {u"-abc", 0},
        {u"-0x", 0},
        {u"3.7", 3},
        {u"2147483647", 2147483647},
        {u"2147483648", 2147483647},
        {u"99999999999999999999999", 2147483647},
        {u"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {u"-2147483649", std::numeric_limits<std::int32_t>::min()},
        {u"0xFFFFFFFF", 2147483647},
        {u"１２", 12},             // full-width digits
        {u"\u0663\u0664", 34},     // Arabic-Indic
        {u"\u0967\u0966", 10},     // Devanagari
        {u"\uFF10\uFF17", 7},      // a leading full-width zero reads as octal
        {u"\uFF10\uFF18", 0},
        {u"\u2460", 0},            // circled one is no decimal digit
        {u"\uFF21", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(toInt32(c.text), c.value) << s3d::toUtf8(c.text);
}

TEST(MqoNumbers, RealConversion) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        StringView text;
        double value;
    };
    // A comma ends the number, an exponent with no digits is left off, and 0x1.8p1 is 1.5 times 2,
    // so 3.
    const Case cases[] = {
        {u"0.800", 0.8},
        {u"1e3", 1000.0},
        {u"5px", 5.0},
        {u"1,5", 1.0},
        {u".5", 0.5},
        {u"-.5", -0.5},
        {u"+2", 2.0},
        {u".", 0.0},
        {u"", 0.0},
        {u"abc", 0.0},
        {u"1e", 1.0},
        {u"1e+", 1.0},
        {u"6.12323426e-17", 6.12323426e-17},
        {u"0.2431666666666666666666666667", 0.2431666666666666666666666667},
        {u"0x10", 16.0},
        {u"0x1.8p1", 3.0},
        {u"-0x.8", -0.5},
        {u"0x", 0.0},
        {u"0xg", 0.0},
        {u"0x-1", 0.0},
        {u"--1", 0.0},
        {u"+-1", 0.0},
        {u"inf", inf},
        {u"-Infinity", -inf},
        {u"INFx", inf},
        {u"1e400", inf},
        {u"-1e400", -inf},
        {u"1e-400", 0.0},
        {u" \t2.5", 2.5},
        {u"１.５", 1.5},
        {u"\u0661e\u0662", 100.0},
    };
    for (const auto& c : cases) EXPECT_EQ(toDouble(c.text), c.value) << s3d::toUtf8(c.text);
    EXPECT_TRUE(std::isnan(toDouble(u"nan")));
    EXPECT_TRUE(std::isnan(toDouble(u"NaN(abc_1)")));
    EXPECT_EQ(toDouble(u"4.9e-324"), std::numeric_limits<double>::denorm_min());
    // A number longer than any buffer still reads in full.
    EXPECT_EQ(toDouble(u"1" + String(300, u'0')), 1e300);
    // 400 zeros then 1 is 1e-401, scaled back by e401 to exactly 1.
    EXPECT_EQ(toDouble(u"0." + String(400, u'0') + u"1e401"), 1.0);
}

TEST(MqoNumbers, ASignWithoutANumberIsPositiveZero) {
    // No digit is read, so the result is plain 0 rather than -0; "-0x" below keeps its sign
    // because its 0 is read.
    for (const StringView text : {u"-", u"-.", u"-abc", u"- 1", u"-e5", u"--1", u"-,5", u"+", u"+."}) {
        const double value = toDouble(text);
        EXPECT_EQ(value, 0.0) << s3d::toUtf8(text);
        EXPECT_FALSE(std::signbit(value)) << s3d::toUtf8(text);
    }
    // A zero that is written keeps its sign, as strtod gives it.
    for (const StringView text : {u"-0", u"-0.0", u"-.0", u"-0x", u"-0e5", u"-1e-400"})
        EXPECT_TRUE(std::signbit(toDouble(text))) << s3d::toUtf8(text);
}

// Plain decimals take a shortcut; it must round exactly as the general parse does.
TEST(MqoNumbers, RealConversionAgreesWithStrtodOnDecimals) {
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // 1 to 24 digits with the point before any one of them, or none when point equals digits.
        const int digits = 1 + static_cast<int>(random() % 24);
        const int point = static_cast<int>(random() % (digits + 1));
        for (int d = 0; d < digits; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + random() % 10);
        }
        EXPECT_EQ(toDouble(s3d::fromUtf8(text)), std::strtod(text.c_str(), nullptr)) << text;
    }
}

// Other scripts' digits after ASCII ones belong to the same number, so the short ASCII reading must not stop there.
TEST(MqoNumbers, DigitsOfOtherScriptsAfterAsciiOnes) {
    // The full-width one continues the fraction to 1.51; the Devanagari one makes -0.21, times ten
    // by the exponent.
    EXPECT_EQ(toDouble(u"1.5\uFF11"), 1.51);
    EXPECT_EQ(toDouble(u"12\u0663"), 123.0);
    EXPECT_EQ(toDouble(u"-0.2\u0967e1"), -2.1);
}
