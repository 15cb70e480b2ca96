// The handler behind the metrics path: gathers the registry at every request and writes the
// exposition in the negotiated format, gzip-compressed when the scraper accepts it.
#pragma once

#include "http/handler.h"
#include "metrics/registry.h"

namespace sfprom::metrics {

// Builds the handler and registers its two metrics in registry (scrape counter by "code", with
// "200", "500" and "503" present from the start, and the in-flight gauge). Fails as mustRegister.
http::Handler newMetricsHandler(Registry& registry);

}  // namespace sfprom::metrics
