// A configured query to run, and what running it came to.
#pragma once

#include <cstddef>
#include <string_view>

#include "sfclient/call_failure.h"
#include "sfclient/query_page.h"
#include "sfclient/record_projection.h"

namespace sfprom::salesforce {

struct QueryJob {
  std::string_view statement;
  const sfclient::RecordProjection* projection;  // never null
  bool followPages = false;
};

// A query run, not yet published: its records, or why there are none. result holds the last
// page's information (its totalSize is the query's).
struct QueryRead {
  explicit QueryRead(std::size_t textsPerRow) : rows(textsPerRow) {}
  sfclient::ProjectedRows rows;
  sfclient::CallResult<sfclient::PageInfo> result;
};

}  // namespace sfprom::salesforce
