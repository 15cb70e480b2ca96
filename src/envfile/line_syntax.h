// The line-level syntax of an environment file: which lines carry nothing, where the comment ends a
// line, and how a line splits into key and value. Pure functions over one line's bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::envfile {

// True for a line that, with spaces, tabs and line feeds removed from its ends, is empty or begins
// with "#". Carriage returns, vertical tabs and form feeds are not blank.
[[nodiscard]] bool isBlankOrComment(std::string_view line);

// The line without its comment. The line is split at every "#"; the text before the first "#"
// always stays, and a later piece stays only when it holds exactly one quote character of a kind or
// when such a piece earlier on opened a quote that is not yet closed. So a "#" inside a quoted value
// survives, and so does one in a comment that holds a lone apostrophe.
[[nodiscard]] std::string cutComment(std::string_view line);

struct KeyValue {
  std::string_view key;    // before the separator, untrimmed, "export" prefix still on
  std::string_view value;  // everything behind the separator, untrimmed
};

// Splits at the first ":" when it comes before the first "=" (or there is no "="), otherwise at the
// first "=". Fails with "Can't separate key from value" when the line has neither.
// The views point into line.
[[nodiscard]] Result<KeyValue> separate(std::string_view line);

// The key as stored: a leading "export" (exactly so, at the first byte) removed whatever follows it,
// then spaces trimmed. Nothing else is checked: the key may be empty or hold any byte.
[[nodiscard]] std::string_view entryKey(std::string_view rawKey);

}  // namespace sfprom::envfile
