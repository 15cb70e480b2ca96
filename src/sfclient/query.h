// SOQL through the REST query resource: the first page of a result, decoded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sfclient/session.h"
#include "value/error.h"
#include "value/value.h"

namespace sfprom {

// One row: every member of the row's JSON object by its exact name ("attributes" included), plus
// "__client__", a reference to the session that ran the query (keeping it alive).
using SalesforceRecord = ValueMap;

struct QueryPage {
  std::int64_t totalSize = 0;
  bool done = false;
  std::string nextRecordsUrl;
  std::vector<SalesforceRecord> records;
};

// Runs statement on session. Errors: "authentication failure" (no session id, nothing sent),
// "general failure" (a status outside 200-299), or the text of the transport, read or JSON error.
[[nodiscard]] Result<QueryPage> soqlQuery(const std::shared_ptr<SalesforceSession>& session,
                                          std::string_view statement);

}  // namespace sfprom
