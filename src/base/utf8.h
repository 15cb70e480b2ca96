// UTF-8 well-formedness: checking it, measuring one character, and repairing text that lacks it.
// Overlong forms, surrogates and code points above U+10FFFF are ill-formed throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sfprom {

// Whether text is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text);

// The length of the well-formed multi-byte UTF-8 character that begins at text[at], or 0 when none
// does there (an ASCII byte included).
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// text with each maximal ill-formed subsequence (a byte that cannot start a character, or the
// valid start of a character cut short) replaced by U+FFFD, as the Unicode standard recommends.
[[nodiscard]] std::string repairUtf8(std::string_view text);

}  // namespace sfprom
