// The diagnostic endpoint: runs one metric's query once, outside a scrape, and writes the row count
// and the whole rows to standard output for the operator at the console. The caller always gets 404
// with a one-line-feed body, once the Salesforce work is done.
#pragma once

#include <chrono>
#include <memory>

#include "config/metric_config.h"
#include "http/handler.h"
#include "salesforce/session_source.h"

namespace sfprom::salesforce {

// Opens a session from sessions at every request and runs metric's query: the first page, its rows
// with every member, the fields its labels rename shown renamed. A failed query is logged as a
// scrape logs it and dumps no rows; so does a request without a session. The Salesforce work ends
// after timeout, or when the client goes away.
http::Handler newDiagnosticHandler(std::shared_ptr<SessionSource> sessions, config::MetricConfig metric,
                                   std::chrono::milliseconds timeout);

}  // namespace sfprom::salesforce
