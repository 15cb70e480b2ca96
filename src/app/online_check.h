// Whether the org would run the configured queries: the online half of
// `sfprom --check-config --online`, for a file about to be deployed. Each query is explained by the
// org, not run, so the check reads no record and costs one API call per metric beside the login.
#pragma once

#include <chrono>
#include <string_view>

#include "config/metric_config.h"
#include "salesforce/session_source.h"

namespace sfprom::app {

// Opens one session from sessions (the login logs its own lines on standard error, as at a scrape),
// then asks the org to explain every metric's query in turn (sfclient/query_explain.h), each call
// within timeout; a call refused 401 gets the renewal a scrape would. Writes, in the file's order,
// "ok: <metric>" on standard output for a query the org accepts, and on standard error
// "<path>:<line>:<column>: <metric>: <failureText>" (failure_account.h) for one it refuses or that
// could not be asked, pointing at the metric's query (the metric alone when path is empty: the
// built-in configuration). Then one summary line: "configuration ok online: <N> metrics" on standard
// output, or on standard error "configuration refused online: <K> of <N> queries" or, without a
// session, "configuration not checked online: no session with the org". Returns the exit status:
// 0 when every query was accepted, else 1. No credential is written: a failure names no URL.
[[nodiscard]] int checkQueriesOnline(const config::QueryConfig& queries, std::string_view path,
                                     salesforce::SessionSource& sessions, std::chrono::milliseconds timeout);

}  // namespace sfprom::app
