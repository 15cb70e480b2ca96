// Turns the text behind a line's separator into the value that is stored: unquoting, the escapes of
// double-quoted values, and references to entries above.
#pragma once

#include <string>
#include <string_view>

#include "envfile/entries.h"

namespace sfprom::envfile {

// The longest value a file may define once its references are expanded; a file whose lines double
// a value again and again would otherwise take all memory.
inline constexpr std::size_t kMaxValueBytes = std::size_t{1} << 20;

// The stored value. Spaces (only) are trimmed first; a result shorter than two bytes is kept as it
// is. Between single quotes the text is literal. Between double quotes "\n" and "\r" become line
// feed and carriage return, any other backslash escapes the character after it, and references are
// expanded. Any other text (a quote at one end only included) has references expanded and no escapes.
// References are looked up in table alone, never in the process environment.
[[nodiscard]] std::string decodeValue(std::string_view raw, const Entries& table);

// The two escape passes of a double-quoted value, without its quotes. A backslash before "$" is left
// in place for expandReferences to read as an escape.
[[nodiscard]] std::string unescapeDoubleQuoted(std::string_view text);

// Replaces each reference, scanning from the left: an optional "\", "$", an optional "(", an optional
// "{", an optional name of [A-Z0-9_]+, an optional "}". One with the "\" or the "(" becomes its own
// text without its first character; one with a name becomes that entry's value (empty when the
// table lacks it); a "$" without a name stays as it is. Expansion stops once the text passes
// kMaxValueBytes, so a longer result means the value is too long.
[[nodiscard]] std::string expandReferences(std::string_view text, const Entries& table);

}  // namespace sfprom::envfile
