// The decoded pages of a SOQL query result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace sfprom::sfclient {

// One row: every member of the row's JSON object by its exact name ("attributes" included), plus
// "__client__", a reference to the session that ran the query (keeping it alive).
// JSON numbers are always doubles (a count of 3 is 3.0); a null member is present with a null value.
using SalesforceRecord = ValueMap;

// What an answer says about itself besides its records.
struct PageInfo {
  std::int64_t totalSize = 0;
  bool done = false;
  std::string nextRecordsUrl;  // where the next page is, when done is false
};

struct QueryPage : PageInfo {
  std::vector<SalesforceRecord> records;
};

}  // namespace sfprom::sfclient
