// How many calls this process has sent to Salesforce, by kind, since it started: what the org
// counts against its API allocation (the login and token requests included, as the org sees them).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sfprom::sfclient {

enum class ApiCallKind { login, token, query, composite, limits };
inline constexpr std::size_t kApiCallKinds = 5;

// "login", "token", "query", "composite", "limits".
[[nodiscard]] std::string_view apiCallKindName(ApiCallKind kind);

// One call sent (whatever its answer). Safe from any thread.
void countApiCall(ApiCallKind kind);
// The counts so far, indexed by ApiCallKind.
[[nodiscard]] std::array<std::uint64_t, kApiCallKinds> apiCallCounts();

}  // namespace sfprom::sfclient
