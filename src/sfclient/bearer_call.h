// One call to the org's REST API on a session's credential: the session id as bearer credential
// (never in the URL), the answer's API usage noted on the session, and only a 2xx answer's body
// read.
#pragma once

#include <string>

#include "sfclient/api_calls.h"
#include "sfclient/call_failure.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

struct RestAnswer {
  long status = 0;
  std::string body;
};

// method (GET, or POST with a JSON body) of url, counted as a call of kind once sent. Fails at notLoggedIn
// (no session id: nothing sent; unauthenticated, "authentication failure"), buildingRequest, sending, status
// (a status outside 200-299: "general failure", unauthenticated for 401, unavailable otherwise) or
// readingBody; the failure's url is url. With Refusals::read, a failure status's body (up to
// kMaxRefusalBodyBytes) is read and what the org said of it set as the failure's serviceError.
[[nodiscard]] CallResult<RestAnswer> bearerCall(SalesforceSession& session, ApiCallKind kind,
                                                const std::string& method, const std::string& url,
                                                std::string body = {},
                                                Refusals refusals = Refusals::leftUnread);

}  // namespace sfprom::sfclient
