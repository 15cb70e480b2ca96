// Asking the org whether it would run a statement, without running it: the query resource's
// explain parameter (REST API Developer Guide, "Get Feedback on Query Performance", API 30.0 and
// later). The org answers 200 with its plans, or refuses the statement as a query would be refused
// (400 with MALFORMED_QUERY, INVALID_FIELD, INVALID_TYPE, ...). One API call; no record is read.
#pragma once

#include <string_view>

#include "sfclient/bearer_call.h"
#include "sfclient/call_failure.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

// One GET of <instance URL>/services/data/v<API version>/query/?explain=<escaped statement> on
// session, counted as a query call; the answer's body is the org's plan, left undecoded. Fails as
// bearerCall does, a refusal's body read for what the org said of it (the failure's serviceError).
[[nodiscard]] CallResult<RestAnswer> explainQuery(SalesforceSession& session, std::string_view statement);

}  // namespace sfprom::sfclient
