// The Salesforce client's fixed words: the tag that begins its own log lines, and its two own errors.
#pragma once

#include <string_view>

namespace sfprom {

inline constexpr std::string_view kClientTag = "[sfclient]";

// A status that does not count as success, for the login and the query alike.
inline constexpr std::string_view kGeneralFailure = "general failure";
// A query on a session without session id.
inline constexpr std::string_view kAuthenticationFailure = "authentication failure";

}  // namespace sfprom
