// Text from Salesforce made safe to decode: every ill-formed UTF-8 sequence replaced.
#pragma once

#include <string>
#include <string_view>

namespace sfprom {

// text with each maximal ill-formed subsequence (a byte that cannot start a character, or the
// valid start of a character cut short) replaced by U+FFFD, as the Unicode standard recommends.
// Overlong forms, surrogates and code points above U+10FFFF are ill-formed.
std::string repairUtf8(std::string_view text);

}  // namespace sfprom
