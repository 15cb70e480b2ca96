// The one number rule shared by log lines, label values and the text exposition: the shortest
// decimal digits that read back as the same double, in plain form when the decimal exponent of the
// first significant digit lies in [-4, 5], otherwise as d[.ddd]e±XX (at least two exponent digits).
// NaN, +Inf and -Inf are written "NaN", "+Inf" and "-Inf"; negative zero is written "0".
// Locale-independent.
#pragma once

#include <cstddef>
#include <string>

namespace sfprom {

// The most characters a number takes (the longest is 24, as in "-2.2250738585072014e-308").
inline constexpr std::size_t kMaxNumberChars = 32;

std::string formatNumber(double number);
void appendNumber(std::string& out, double number);
// Writes the number at p, which has room for kMaxNumberChars, and returns the end.
char* writeNumber(char* p, double number);

}  // namespace sfprom
