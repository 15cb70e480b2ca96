// The org's daily API budget as Salesforce reports it on every REST answer, in the header
// "Sforce-Limit-Info: api-usage=USED/LIMIT" (other parts, such as "per-app-api-usage=..." or
// "api-bursts=...", may stand beside it).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfprom::sfclient {

inline constexpr std::string_view kLimitInfoHeader = "Sforce-Limit-Info";

struct ApiUsage {
  std::int64_t used = 0;
  std::int64_t limit = 0;
  friend bool operator==(const ApiUsage&, const ApiUsage&) = default;
};

// The "api-usage=USED/LIMIT" part of a header value, parts separated by ";" or ",", white space
// around them ignored; nullopt when no part is exactly that, with two whole non-negative numbers.
[[nodiscard]] std::optional<ApiUsage> parseLimitInfo(std::string_view header);

}  // namespace sfprom::sfclient
