// SOQL through the REST query resource.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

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
// too. Fails as soqlQuery does, for any page; rows then holds what earlier pages gave.
[[nodiscard]] CallResult<PageInfo> soqlQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                                 std::string_view statement,
                                                 const RecordProjection& projection, bool followPages,
                                                 ProjectedRows& rows);

// A query whose first page has been asked for and not read yet.
class PendingQuery {
 public:
  PendingQuery(PendingQuery&&) noexcept;
  PendingQuery& operator=(PendingQuery&&) noexcept;
  ~PendingQuery();

 private:
  friend PendingQuery askQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                   std::string_view statement);
  friend CallResult<PageInfo> readQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                            PendingQuery asked, const RecordProjection& projection,
                                            bool followPages, ProjectedRows& rows);
  struct State;
  explicit PendingQuery(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// soqlQueryRows in two steps: ask sends the first page's request (a failure waits for read), read
// takes its answer and goes on as soqlQueryRows does. In between the org works on the query while
// the caller does something else; the session serves nothing else.
[[nodiscard]] PendingQuery askQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                        std::string_view statement);
[[nodiscard]] CallResult<PageInfo> readQueryRows(const std::shared_ptr<SalesforceSession>& session,
                                                 PendingQuery asked, const RecordProjection& projection,
                                                 bool followPages, ProjectedRows& rows);

}  // namespace sfprom::sfclient
