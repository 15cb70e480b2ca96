// The start sequence: settings, routes, then HTTP for as long as the process lives.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "collector.h"
#include "diagnostic.h"
#include "http/redirect.h"
#include "http/router.h"
#include "http/server.h"
#include "log.h"
#include "metrics/idle_release.h"
#include "metrics/metrics_handler.h"
#include "metrics/registry.h"
#include "settings.h"

namespace {

using sfprom::http::Request;
using sfprom::http::ResponseWriter;

// "/" leads to the metrics.
void indexHandler(ResponseWriter& w, const Request& r) {
  sfprom::http::redirect(w, r, sfprom::settings().metricsPath, 308);
}

// A template with capturing groups of its own would shift the variables' values: a configuration
// error that must stop the program before it serves anything.
void addRoute(sfprom::http::Router& router, std::string_view pathTemplate, sfprom::http::Handler handler) {
  if (sfprom::Status added = router.add(pathTemplate, std::move(handler)); !added) {
    std::string text = added.error().message + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    std::_Exit(2);
  }
}

}  // namespace

int main() {
  sfprom::metrics::keepFreedMemoryForReuse();
  // The standard collectors must exist before any of our own start-up runs.
  sfprom::metrics::Registry& registry = sfprom::metrics::defaultRegistry();
  const sfprom::Settings& settings = sfprom::loadSettings();

  sfprom::logLine("Server start and listen on port", settings.port, "...");
  sfprom::http::Router router;

  auto sfCollector = sfprom::newSalesforceCollector();
  sfprom::metrics::mustRegister(registry, {sfCollector});

  sfprom::http::Handler metricsHandler = sfprom::metrics::newMetricsHandler(registry);
  addRoute(router, settings.metricsPath, std::move(metricsHandler));
  addRoute(router, "/", indexHandler);
  addRoute(router, "/test", sfprom::testHandler);

  sfprom::http::Handler routed = [&router](ResponseWriter& w, const Request& r) { router.serve(w, r); };
  sfprom::Error ended = sfprom::http::listenAndServe(settings.port, routed);
  sfprom::logLine(ended);
  // Connection threads may still be answering through the routes above; ending here without
  // running static destructors leaves them nothing half torn down.
  std::_Exit(0);
}
