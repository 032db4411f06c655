#pragma once

#include <cstdint>

#include "kit/core/string.hpp"

// The integer and real conversions of every number in a Metasequoia document. Neither fails: text that is no
// number gives 0.

// 0..9 for a decimal digit of any script of the Basic Multilingual Plane, else -1.
int decimalDigitValue(char16_t c);

// Base 0 (0x: hexadecimal, a leading 0: octal), clamped to the int32 range; 0 when the text has no number.
std::int32_t toInt32(s3d::StringView text);

// Decimal or hexadecimal form, inf, infinity or nan; "." is the decimal point; 0 when the text has no number.
double toDouble(s3d::StringView text);
