// The diagnostic endpoint: runs the case query once, outside a scrape, and writes the row count and
// the rows to standard output for the operator at the console. The caller always gets 404 with a
// one-line-feed body, once the Salesforce work is done.
#pragma once

#include "http/handler.h"
#include "salesforce/login_settings.h"

namespace sfprom::salesforce {

// Logs in with login at every request (a failed login ends the process, as logIn does).
http::Handler newDiagnosticHandler(LoginSettings login);

}  // namespace sfprom::salesforce
