#include "sfclient/api_usage.h"

#include <charconv>

#include "base/ascii.h"

namespace sfprom::sfclient {

namespace {

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<ApiUsage> parseLimitInfo(std::string_view header) {
  constexpr std::string_view kKey = "api-usage=";
  while (!header.empty()) {
    const std::size_t end = header.find_first_of(";,");
    const std::string_view part = trim(header.substr(0, end), " \t");
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    if (!part.starts_with(kKey)) continue;
    const std::string_view numbers = part.substr(kKey.size());
    const std::size_t slash = numbers.find('/');
    if (slash == std::string_view::npos) continue;
    auto used = wholeNumber(numbers.substr(0, slash));
    auto limit = wholeNumber(numbers.substr(slash + 1));
    if (used && limit) return ApiUsage{*used, *limit};
  }
  return std::nullopt;
}

}  // namespace sfprom::sfclient
