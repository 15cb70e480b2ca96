// SOQL through the REST query resource: the first page of a result, decoded.
#pragma once

#include <memory>
#include <string_view>

#include "sfclient/call_failure.h"
#include "sfclient/query_page.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

// Runs statement on session (which must not be null) with one GET of
// <instance URL>/services/data/v<API version>/query?q=<escaped statement>, the session id as bearer
// credential. Every row gets "__client__" referring to session. Fails at notLoggedIn (no session
// id: nothing sent; unauthenticated, "authentication failure"), buildingRequest, sending, status
// (a status outside 200-299: "general failure", unauthenticated for 401, unavailable otherwise),
// readingBody or decoding (malformed answer). Nothing is logged here; the failure's url never holds
// the session id. The session is not changed.
[[nodiscard]] CallResult<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                              std::string_view statement);

}  // namespace sfprom::sfclient
