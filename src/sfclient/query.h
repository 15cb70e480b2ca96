// SOQL through the REST query resource.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sfclient/bearer_call.h"
#include "sfclient/call_failure.h"
#include "sfclient/query_page.h"
#include "sfclient/record_projection.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

// Runs statement on session (which must not be null) with one GET of
// <instance URL>/services/data/v<API version>/query?q=<escaped statement>, the session id as bearer
// credential, and decodes the first page into whole rows. Every row gets "__client__" referring to
// session. Fails at notLoggedIn (no session id: nothing sent; unauthenticated, "authentication
// failure"), buildingRequest, sending, status (a status outside 200-299: "general failure",
// unauthenticated for 401, unavailable otherwise), readingBody or decoding (malformed answer).
// Nothing is logged here; the failure's url never holds the session id. The session is not changed.
[[nodiscard]] CallResult<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                              std::string_view statement);

// The same query with its records read through projection (decodeProjectedPage) and appended to
// rows. With followPages, while an answer says it is not done, its nextRecordsUrl (a path on the
// instance; anything else is a malformed answer) is fetched the same way and its records appended
// too. Fails as soqlQuery does, for any page; rows then holds what earlier pages gave. A refusal's
// body is read as refusals says (bearer_call.h).
[[nodiscard]] CallResult<PageInfo> soqlQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                                 std::string_view statement,
                                                 const RecordProjection& projection, bool followPages,
                                                 ProjectedRows& rows,
                                                 Refusals refusals = Refusals::leftUnread);

// Where the page after `page` (the pagesSoFar-th) is fetched from, as a path on the instance: nullopt
// when there is none to follow (not followPages, or the answer is done). Fails (malformed answer)
// when its nextRecordsUrl is not a path on the instance, where alone the bearer credential may go,
// or when an org keeps answering "not done" past 100,000 pages.
[[nodiscard]] Result<std::optional<std::string>> nextPagePath(const PageInfo& page, bool followPages,
                                                              int pagesSoFar);

}  // namespace sfprom::sfclient
