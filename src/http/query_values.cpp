#include "http/query_values.h"

#include <optional>

#include "base/percent_escape.h"

namespace sfprom::http {

namespace {

std::optional<std::string> formDecoded(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  Result<std::string> decoded = unescapePath(spaced);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::vector<std::string> queryValues(std::string_view rawQuery, std::string_view name) {
  std::vector<std::string> values;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    std::optional<std::string> key = formDecoded(pair.substr(0, equals));
    std::optional<std::string> value =
        formDecoded(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (key && value && *key == name) values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace sfprom::http
