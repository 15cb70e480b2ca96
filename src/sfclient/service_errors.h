// The texts of the errors the Salesforce client makes itself, beside those of the transport and
// the decoders.
#pragma once

#include <string_view>

namespace sfprom::sfclient {

// A status that does not count as success, for the login and the query alike.
inline constexpr std::string_view kGeneralFailure = "general failure";
// A query on a session without session id.
inline constexpr std::string_view kAuthenticationFailure = "authentication failure";

}  // namespace sfprom::sfclient
