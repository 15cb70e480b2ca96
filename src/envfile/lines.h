// Splits the bytes of an environment file into its lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sfprom::envfile {

// The longest line accepted, in bytes, not counting its line feed (a carriage return before the line
// feed counts). The reader holds one more byte than this, for the line feed.
inline constexpr std::size_t kMaxLineBytes = 65535;

// Lines end at each line feed. One carriage return directly before a line feed, or at the very end of
// a last line without a line feed, is dropped; every other carriage return stays. A last line without
// a line feed counts only when it is not empty, so empty bytes have no lines.
// Fails when any line, the last one included, is longer than kMaxLineBytes.
// The views point into bytes and live as long as it does.
[[nodiscard]] Result<std::vector<std::string_view>> splitLines(std::string_view bytes);

}  // namespace sfprom::envfile
