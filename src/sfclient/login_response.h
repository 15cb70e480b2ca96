// What the login call's answer yields: the values at fixed element paths of the SOAP envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sfclient/call_failure.h"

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

// The reason a refused login's answer gives, when it is a SOAP envelope holding a fault: the code of
// the fault's detail (exceptionCode), else its faultcode without the namespace prefix
// ("sf:INVALID_LOGIN" gives "INVALID_LOGIN"); the detail's exceptionMessage, else the faultstring.
// None when body holds no fault or its fault says nothing.
[[nodiscard]] std::optional<ServiceError> parseLoginFault(std::string_view body);

}  // namespace sfprom::sfclient
