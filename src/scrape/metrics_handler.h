// The handler behind the metrics path: gathers the registry at every request and writes the
// exposition in the negotiated format, gzip-compressed when the scraper accepts it.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "http/handler.h"
#include "metrics/registry.h"
#include "scrape/idle_release.h"

namespace sfprom::scrape {

// Builds the handler and registers its two metrics in registry, the scrape counter first
// ("metrics_handler_requests_total" by "code", with "200", "500" and "503" present from the start)
// then the in-flight gauge ("metrics_handler_requests_in_flight"); fails as metrics::addAll, with nothing
// served.
//
// Every request, whatever its method, query or body, gathers registry within its scrape deadline
// (scrapeDeadline: the scraper's timeout header, else defaultTimeout, and the scraper's leaving). A gathering
// error is answered with 500, "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff" and the body "An
// error has occurred while serving metrics:\n\n" + error + "\n", never compressed. Otherwise the families go
// out in the format negotiateFormat picks from Accept, through gzip when acceptsGzip(Accept-Encoding); a
// refused write ends the body at once. The scrape counts itself in flight while it runs and counts its status
// once it is done. Nothing is logged. Memory the scrapes freed goes back to the system once none has run for
// a second: release runs then (see IdleRelease).
//
// registry must outlive the handler. The handler may run on any number of threads at once.
[[nodiscard]] Result<http::Handler> newMetricsHandler(
    metrics::Registry& registry, std::chrono::milliseconds defaultTimeout = std::chrono::seconds(120),
    std::function<void()> release = IdleRelease::trimHeap);

// One answer of the handler above, gathered from registry, without counting it anywhere; gives the
// status sent. For endpoints that serve other registries the same way (the probes).
int serveRegistry(const metrics::Registry& registry, std::chrono::milliseconds defaultTimeout,
                  http::ResponseWriter& w, const http::Request& r);

}  // namespace sfprom::scrape
