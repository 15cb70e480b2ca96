// Percent-escaping of URL paths, in the three forms the server needs: decoding a request path,
// writing a path into a Location header, and escaping non-ASCII bytes of a redirect target.
#pragma once

#include <string>
#include <string_view>

#include "value/error.h"

namespace sfprom::http {

// Resolves every "%XY" (hexadecimal digits in either case). A "%" not followed by two hexadecimal
// digits makes the path undecodable. "+" stands for itself, as it does in a path.
[[nodiscard]] Result<std::string> unescapePath(std::string_view escaped);

// Writes a decoded path as URL text: letters, digits and "-._~$&+,/:;=@" stand as they are, every
// other byte becomes "%" and two upper-case hexadecimal digits.
std::string escapePath(std::string_view path);

// Writes each byte of value 128 or more as "%" and two lower-case hexadecimal digits; all other
// bytes, spaces included, stand as they are.
std::string escapeNonAscii(std::string_view text);

}  // namespace sfprom::http
