// Running queries in Composite batches: the queries due in a scrape shared out in requests of at
// most five (batch_plan.h), all requests sent at once, each on its own fork of the scrape's
// session; pages after the first asked for in the same batch's next request. A subrequest's own
// status decides its query: one refused query fails alone. A request answered 401 asks the session
// source once for a fresh credential and is sent again.
#pragma once

#include <memory>
#include <vector>

#include "salesforce/query_read.h"
#include "salesforce/session_source.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// What jobs came to, in their order. session's apiUsage is what the last answer said.
[[nodiscard]] std::vector<QueryRead> runInBatches(sfclient::SalesforceSession& session, SessionSource& source,
                                                  const std::vector<QueryJob>& jobs);

}  // namespace sfprom::salesforce
