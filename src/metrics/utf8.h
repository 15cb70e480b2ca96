#pragma once

#include <cstddef>
#include <string_view>

namespace sfprom::metrics {

// Whether text is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The length of the well-formed multi-byte UTF-8 character that begins at text[at], or 0 when none
// does there (an ASCII byte included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

}  // namespace sfprom::metrics
