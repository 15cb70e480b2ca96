// The start sequence: the standard collectors, settings, the Salesforce collector, routes, then HTTP
// for as long as the process lives.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/log.h"
#include "collectors/process_collector.h"
#include "collectors/runtime_collector.h"
#include "http/redirect.h"
#include "http/router.h"
#include "http/server.h"
#include "metrics/registry.h"
#include "salesforce/diagnostic_handler.h"
#include "salesforce/salesforce_collector.h"
#include "scrape/idle_release.h"
#include "scrape/metrics_handler.h"

namespace {

using namespace sfprom;

// A configuration error found before anything is served: its message alone, then exit status 2.
[[noreturn]] void stopOn(const Error& error) {
  std::string text = error.message + "\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
  std::_Exit(2);
}

void mustRegister(metrics::Registry& registry,
                  std::vector<std::shared_ptr<const metrics::Collector>> collectors) {
  if (Status added = metrics::addAll(registry, std::move(collectors)); !added) stopOn(added.error());
}

// A template with capturing groups of its own would shift the variables' values.
void addRoute(http::Router& router, std::string_view pathTemplate, http::Handler handler) {
  if (Status added = router.add(pathTemplate, std::move(handler)); !added) stopOn(added.error());
}

}  // namespace

int main() {
  scrape::keepFreedMemoryForReuse();
  // Scrapes may still be running when the process exits: the registry is never destroyed.
  auto& registry = *new metrics::Registry;
  // The standard collectors come first, before any of our own start-up runs.
  mustRegister(registry, {collectors::newProcessStatsCollector(), collectors::newRuntimeStatsCollector()});
  const app::Settings settings = app::loadSettings();

  logLine("Server start and listen on port", settings.port, "...");
  http::Router router;

  mustRegister(registry, {std::make_shared<salesforce::SalesforceCollector>(settings.login)});

  Result<http::Handler> metricsHandler = scrape::newMetricsHandler(registry);
  if (!metricsHandler) stopOn(metricsHandler.error());
  addRoute(router, settings.metricsPath, std::move(*metricsHandler));
  addRoute(router, "/", http::newRedirectHandler(settings.metricsPath, 308));
  addRoute(router, "/test", salesforce::newDiagnosticHandler(settings.login));

  http::Handler routed = [&router](http::ResponseWriter& w, const http::Request& r) { router.serve(w, r); };
  Error ended = http::listenAndServe(settings.port, routed);
  logLine(ended);
  // Connection threads may still be answering through the routes above; ending here without
  // running static destructors leaves them nothing half torn down.
  std::_Exit(0);
}
