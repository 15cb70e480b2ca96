// Decimal integers as the proc file system writes them. The whole text must be the number: no
// surrounding white space, no base prefix, no digit separators.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfprom::collectors {

// Digits only.
[[nodiscard]] std::optional<std::uint64_t> parseUnsigned(std::string_view text);
// An optional "+" or "-" followed by digits, within the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parseSigned(std::string_view text);

}  // namespace sfprom::collectors
