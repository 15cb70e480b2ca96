#include "collectors/proc_status.h"

#include <cstddef>
#include <limits>

#include "collectors/proc_number.h"

namespace sfprom::collectors {

namespace {
constexpr std::string_view kBlanks = " \t";

// The text after "key:" with surrounding blanks removed, when the row exists.
std::optional<std::string_view> rowValue(std::string_view status, std::string_view key) {
  while (!status.empty()) {
    std::size_t end = status.find('\n');
    std::string_view line = status.substr(0, end);
    status = end == std::string_view::npos ? std::string_view() : status.substr(end + 1);

    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
    std::string_view value = line.substr(key.size() + 1);
    std::size_t first = value.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return std::string_view();
    return value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::int64_t> statusCount(std::string_view status, std::string_view key) {
  std::optional<std::string_view> value = rowValue(status, key);
  if (!value) return std::nullopt;
  return parseSigned(*value);
}

std::optional<std::int64_t> statusBytes(std::string_view status, std::string_view key) {
  std::optional<std::string_view> value = rowValue(status, key);
  if (!value || !value->ends_with(" kB")) return std::nullopt;
  std::string_view number = value->substr(0, value->size() - 3);
  number = number.substr(0, number.find_last_not_of(kBlanks) + 1);
  std::optional<std::int64_t> kib = parseSigned(number);
  if (!kib || *kib < 0 || *kib > std::numeric_limits<std::int64_t>::max() / 1024) return std::nullopt;
  return *kib * 1024;
}

}  // namespace sfprom::collectors
