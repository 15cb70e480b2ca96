// A SOQL statement made fit for the "q" parameter of the query resource.
#pragma once

#include <string>
#include <string_view>

namespace sfprom {

// Byte by byte: ASCII letters and digits and - . _ ~ $ & + : = @ stay; every other byte becomes
// "%" and two upper-case hexadecimal digits (a space is %20, never "+"). This is path-segment
// escaping, so "&" and "+" pass unescaped; the statements this system sends hold neither.
std::string escapeStatement(std::string_view statement);

}  // namespace sfprom
