#include "base/number_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace sfprom {

namespace {

char* copy(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

}  // namespace

char* writeNumber(char* p, double number) {
  if (std::isnan(number)) return copy(p, "NaN");
  if (std::isinf(number)) return copy(p, number > 0 ? "+Inf" : "-Inf");
  if (number == 0) {  // negative zero too
    *p = '0';
    return p + 1;
  }
  // Whole numbers below a million, the usual count, are their plain digits under the rule below.
  if (number > -1e6 && number < 1e6 && number == std::trunc(number))
    return std::to_chars(p, p + kMaxNumberChars, static_cast<int>(number)).ptr;

  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+06", then laid out by our rule.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string_view sci(buffer, end - buffer);
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const auto ePos = sci.find('e');
  const std::string_view mantissa = sci.substr(0, ePos);
  int exponent = 0;
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exponent);

  char digitBuffer[32];
  std::size_t count = 0;
  for (char c : mantissa)
    if (c != '.') digitBuffer[count++] = c;
  const std::string_view digits(digitBuffer, count);

  if (negative) *p++ = '-';
  if (exponent < -4 || exponent > 5) {
    *p++ = digits[0];
    if (digits.size() > 1) {
      *p++ = '.';
      p = copy(p, digits.substr(1));
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) *p++ = '0';
    return std::to_chars(p, p + 4, magnitude).ptr;
  }
  if (exponent < 0) {
    p = copy(p, "0.");
    std::memset(p, '0', static_cast<std::size_t>(-exponent - 1));
    p += -exponent - 1;
    return copy(p, digits);
  }
  const auto intDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= intDigits) {
    p = copy(p, digits);
    std::memset(p, '0', intDigits - digits.size());
    return p + (intDigits - digits.size());
  }
  p = copy(p, digits.substr(0, intDigits));
  *p++ = '.';
  return copy(p, digits.substr(intDigits));
}

void appendNumber(std::string& out, double number) {
  char buffer[kMaxNumberChars];
  out.append(buffer, writeNumber(buffer, number));
}

std::string formatNumber(double number) {
  char buffer[kMaxNumberChars];
  return {buffer, writeNumber(buffer, number)};
}

}  // namespace sfprom
