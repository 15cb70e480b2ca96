// Durations as Prometheus writes them in its configuration: "30s", "5m", "1h30m", "500ms", "1d";
// "0" for none. Units ms, s, m, h, d, each at most once and from the largest down.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace sfprom::config {

// The duration text stands for, or nullopt when it is not one (or over ten years).
[[nodiscard]] std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace sfprom::config
