#include "collectors/proc_number.h"

#include <charconv>
#include <system_error>

namespace sfprom::collectors {

namespace {
template <class T>
std::optional<T> parseWhole(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}
}  // namespace

std::optional<std::uint64_t> parseUnsigned(std::string_view text) { return parseWhole<std::uint64_t>(text); }

std::optional<std::int64_t> parseSigned(std::string_view text) {
  // from_chars accepts "-" but not "+"; the kernel never writes "+", yet it is a valid signed form.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  return parseWhole<std::int64_t>(text);
}

}  // namespace sfprom::collectors
