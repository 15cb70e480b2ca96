#include "config/duration.h"

#include <array>
#include <cstdint>

namespace sfprom::config {

std::optional<std::chrono::milliseconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::milliseconds(0);
  struct Unit {
    std::string_view name;
    std::int64_t millis;
  };
  // Longest names first where one begins another ("ms" before "m").
  constexpr std::array<Unit, 5> kUnits{
      {{"d", 86'400'000}, {"h", 3'600'000}, {"ms", 1}, {"m", 60'000}, {"s", 1'000}}};
  constexpr std::int64_t kLongest = std::int64_t{10} * 366 * 86'400'000;
  constexpr std::array<std::string_view, 5> kOrder{"d", "h", "m", "s", "ms"};
  std::int64_t total = 0;
  std::size_t nextAllowed = 0;  // index into kOrder of the smallest-so-far unit's successor
  std::size_t at = 0;
  if (text.empty()) return std::nullopt;
  while (at < text.size()) {
    std::int64_t number = 0;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      number = number * 10 + (text[at] - '0');
      if (number > kLongest) return std::nullopt;
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (text.substr(at).starts_with(candidate.name)) {
        unit = &candidate;
        break;
      }
    }
    if (unit == nullptr) return std::nullopt;
    at += unit->name.size();
    std::size_t rank = 0;
    while (kOrder[rank] != unit->name) ++rank;
    if (rank < nextAllowed) return std::nullopt;
    nextAllowed = rank + 1;
    total += number * unit->millis;
    if (total > kLongest) return std::nullopt;
  }
  return std::chrono::milliseconds(total);
}

}  // namespace sfprom::config
