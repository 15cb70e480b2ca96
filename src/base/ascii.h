// ASCII text helpers: case-insensitive comparison and trimming, byte-exact and locale-independent.
#pragma once

#include <string>
#include <string_view>

namespace sfprom {

// Whether a and b are equal with ASCII letters compared without case; other bytes exactly.
[[nodiscard]] bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Whether text begins with prefix, ASCII letters compared without case.
[[nodiscard]] bool startsWithIgnoreCase(std::string_view text, std::string_view prefix);

// The byte c with an ASCII upper-case letter made lower-case.
[[nodiscard]] constexpr char toLowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// text without the bytes of set at either end.
[[nodiscard]] std::string_view trim(std::string_view text, std::string_view set);

// text without spaces (and nothing else) at either end.
[[nodiscard]] inline std::string_view trimSpaces(std::string_view text) { return trim(text, " "); }

}  // namespace sfprom
