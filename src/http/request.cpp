#include <algorithm>
#include <cctype>

#include "http/handler.h"

namespace sfprom::http {

namespace {
bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}
}  // namespace

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalFold(key, name)) return value;
  return {};
}

}  // namespace sfprom::http
