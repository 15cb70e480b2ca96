// REST Composite: several GET subrequests sent as one request, which the org counts as one call
// toward its API limits (POST <instance>/services/data/vXX.X/composite, API 38.0 and later). Each
// subrequest answers with its own status and body; with allOrNone false, one failing does not
// fail the others.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sfclient/call_failure.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

// The most subrequests, and the most query operations (query, queryAll, the next page of a query)
// among them, that one Composite request may hold.
inline constexpr std::size_t kMaxCompositeSubrequests = 25;
inline constexpr std::size_t kMaxCompositeQueries = 5;

struct SubrequestAnswer {
  long status = 0;
  std::string body;  // the subrequest's own answer, as JSON text
};

// "/services/data/v51.0/query/?q=<escaped statement>": a query's path on the instance.
[[nodiscard]] std::string queryPath(const SalesforceSession& session, std::string_view statement);

// Sends the GET subrequests at paths (each a path on the instance, from queryPath or a
// nextRecordsUrl) as one Composite request on session, and gives their answers in the same order.
// Fails as a query does (notLoggedIn, buildingRequest, sending, status — unauthenticated for 401,
// with what the org said of its refusal —, readingBody) for the request as a whole, and at decoding
// when the answer does not hold one well-formed result for each subrequest. Counts as one call.
[[nodiscard]] CallResult<std::vector<SubrequestAnswer>> compositeGet(SalesforceSession& session,
                                                                     const std::vector<std::string>& paths);

// The body of a Composite request for paths (exposed for tests).
[[nodiscard]] std::string compositeRequestBody(const std::vector<std::string>& paths);

// The answers of a Composite response body, in the order of their reference ids "r0", "r1", ...;
// fails (malformed answer) unless there is exactly one for each of `count` subrequests.
[[nodiscard]] Result<std::vector<SubrequestAnswer>> decodeCompositeAnswer(const std::string& body,
                                                                          std::size_t count);

}  // namespace sfprom::sfclient
