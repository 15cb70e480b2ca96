// The one number rule shared by log lines, label values and the text exposition: the shortest
// decimal digits that read back as the same double, in plain form when the decimal exponent of the
// first significant digit lies in [-4, 5], otherwise as d[.ddd]e±XX (at least two exponent digits).
// NaN, +Inf and -Inf are written "NaN", "+Inf" and "-Inf"; negative zero is written "0".
// Locale-independent.
#pragma once

#include <string>

namespace sfprom {

std::string formatNumber(double number);
void appendNumber(std::string& out, double number);

}  // namespace sfprom
