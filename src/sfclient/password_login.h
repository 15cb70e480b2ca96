// The partner-API SOAP login, which opens a session with a user name, password and security token.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "sfclient/call_failure.h"
#include "sfclient/service_error.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

// What a successful login has to report besides the session it filled.
struct LoginNotes {
  std::optional<Error> readError;  // the answer broke off, yet held a whole envelope
};

// One POST of the envelope (login_envelope.h, every credential XML-escaped) to
// <base URL>/services/Soap/u/<API version>; success only with status 200. On success fills the
// session id, instance URL (instance_url.h) and user details from the answer. On failure leaves the
// session as it was and says where it stopped: buildingRequest, sending, status (unauthenticated,
// "general failure": the org refused; with Refusals::read, the fault of a 500 answer, INVALID_LOGIN
// say, as the failure's serviceError) or decoding (malformed answer, including "invalid login
// answer": a session id that is empty or holds a space or a byte outside printable ASCII, which no
// request header may carry, or a serverUrl that checkedInstanceUrl refuses). A body cut short is
// decoded as far as it goes; readError tells so on either outcome. Nothing is logged here; no error
// text holds the password, security token or session id.
[[nodiscard]] CallResult<LoginNotes> passwordLogin(SalesforceSession& session, std::string_view user,
                                                   std::string_view password, std::string_view securityToken,
                                                   Refusals refusals = Refusals::leftUnread);

}  // namespace sfprom::sfclient
