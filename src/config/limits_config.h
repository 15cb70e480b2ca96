// Which of the org's limits are published, and how often they are asked for.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sfprom::config {

// The org's limits, published as salesforce_limit_max / salesforce_limit_remaining{limit}.
struct LimitsConfig {
  std::chrono::milliseconds interval{std::chrono::minutes(5)};
  std::vector<std::string> names;  // the limits kept; empty: all

  bool operator==(const LimitsConfig&) const = default;
};

}  // namespace sfprom::config
