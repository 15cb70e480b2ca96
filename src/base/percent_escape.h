// Percent-escaping (RFC 3986) in the forms this program needs: decoding a request path, writing a
// path into a Location header, escaping the non-ASCII bytes of a redirect target, and putting a
// query statement into a URL.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom {

// Resolves every "%XY" (hexadecimal digits in either case). A "%" not followed by two hexadecimal
// digits makes the path undecodable (invalid argument). "+" stands for itself, as it does in a path.
[[nodiscard]] Result<std::string> unescapePath(std::string_view escaped);

// Writes a decoded path as URL text: letters, digits and "-._~$&+,/:;=@" stand as they are, every
// other byte becomes "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string escapePath(std::string_view path);

// Writes each byte of value 128 or more as "%" and two lower-case hexadecimal digits; all other
// bytes, spaces included, stand as they are.
[[nodiscard]] std::string escapeNonAscii(std::string_view text);

// Byte by byte: ASCII letters and digits and - . _ ~ $ & + : = @ stay; every other byte becomes
// "%" and two upper-case hexadecimal digits (a space is %20, never "+"). This is path-segment
// escaping, so "&" and "+" pass unescaped; the statements this system sends hold neither.
[[nodiscard]] std::string escapeStatement(std::string_view statement);

// application/x-www-form-urlencoded: ASCII letters and digits and * - . _ stay, a space becomes "+",
// every other byte "%" and two upper-case hexadecimal digits.
[[nodiscard]] std::string escapeFormValue(std::string_view text);

}  // namespace sfprom
