// What the login call's answer yields: the values at fixed element paths of the SOAP envelope.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::sfclient {

struct LoginResult {
  std::string serverUrl;
  std::string sessionId;
  std::string userId;
  std::string userEmail;
  std::string userFullName;
  std::string userName;
};

// Fails when body is not well-formed XML or its root element's local name is not "Envelope".
// Elements are matched by local name whatever their prefix; an absent element yields the empty
// text, and text is kept as it is, white space included.
[[nodiscard]] Result<LoginResult> parseLoginResponse(std::string_view body);

}  // namespace sfprom::sfclient
