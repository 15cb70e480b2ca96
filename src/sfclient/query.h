// SOQL through the REST query resource: the first page of a result, decoded.
#pragma once

#include <memory>
#include <string_view>

#include "sfclient/query_page.h"
#include "sfclient/session.h"
#include "value/error.h"

namespace sfprom {

// Runs statement on session (which must not be null) with one GET of
// <instance URL>/services/data/v<API version>/query?q=<escaped statement>, the session id as bearer
// credential. Every row gets "__client__" referring to session. Errors: "authentication failure"
// (no session id: nothing sent, nothing logged), "general failure" (a status outside 200-299), or
// the text of the transport, read or JSON error. Logs "[sfclient] status: N" for a failed status
// and "HTTP GET request failed: <url>" for every failure but a decoding one; the session id never
// reaches the log. The session is not changed.
[[nodiscard]] Result<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                          std::string_view statement);

}  // namespace sfprom
