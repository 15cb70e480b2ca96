// The org's limits through the REST limits resource (GET <instance>/services/data/vXX.X/limits/):
// each top-level entry's Max and Remaining, e.g. DailyApiRequests, DataStorageMB. Entries nested
// under one (per connected app) are not read. One call toward the API limits.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "sfclient/call_failure.h"
#include "sfclient/session.h"

namespace sfprom::sfclient {

struct OrgLimit {
  std::string name;
  double max = 0;
  double remaining = 0;
};

// The limits in the order the org lists them; fails as a query does, with what the org said of a
// refusal (call_failure.h).
[[nodiscard]] CallResult<std::vector<OrgLimit>> orgLimits(SalesforceSession& session);

// The limits of a limits answer's body: every top-level member that holds numbers Max and
// Remaining (exposed for tests). Fails (malformed answer) on a body that is not a JSON object.
[[nodiscard]] Result<std::vector<OrgLimit>> decodeOrgLimits(const std::string& body);

}  // namespace sfprom::sfclient
