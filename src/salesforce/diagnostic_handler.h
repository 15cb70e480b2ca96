// The diagnostic endpoint: runs one metric's query once, outside a scrape, and writes the row count
// and the whole rows to standard output for the operator at the console. The caller always gets 404
// with a one-line-feed body, once the Salesforce work is done.
#pragma once

#include "config/metric_config.h"
#include "http/handler.h"
#include "salesforce/login_settings.h"

namespace sfprom::salesforce {

// Logs in with login at every request (a failed login ends the process, as logIn does) and runs
// metric's query: the first page, its rows with every member, the fields its labels rename shown
// renamed. A failed query is logged as a scrape logs it, and dumps no rows.
http::Handler newDiagnosticHandler(LoginSettings login, config::MetricConfig metric);

}  // namespace sfprom::salesforce
