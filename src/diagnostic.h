// The diagnostic endpoint: runs the case query once, outside a scrape, and writes the row count and
// the rows to standard output for the operator at the console. The caller always gets 404 with a
// one-line-feed body, once the Salesforce work is done.
#pragma once

#include "http/handler.h"

namespace sfprom {

void testHandler(http::ResponseWriter& w, const http::Request& r);

}  // namespace sfprom
