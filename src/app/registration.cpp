#include "app/registration.h"

#include <utility>

#include "app/build_info.h"
#include "collectors/process_collector.h"
#include "collectors/runtime_collector.h"
#include "scrape/metrics_handler.h"

namespace sfprom::app {

Result<http::Handler> registerServed(metrics::Registry& registry, const ServedCollectors& collectors,
                                     std::chrono::milliseconds scrapeTimeout, std::function<void()> release) {
  if (Status added = registry.add(collectors.configured); !added) return std::unexpected(added.error());
  if (collectors.selfMetrics) {
    if (Status added = registry.add(newBuildInfoCollector()); !added) return std::unexpected(added.error());
    if (collectors.reloadStatus)
      if (Status added = registry.add(collectors.reloadStatus); !added) return std::unexpected(added.error());
  }
  return scrape::newMetricsHandler(registry, scrapeTimeout, std::move(release));
}

Status checkRegistration(const ServedCollectors& collectors) {
  metrics::Registry registry;
  if (Status added = metrics::addAll(
          registry, {collectors::newProcessStatsCollector(), collectors::newRuntimeStatsCollector()});
      !added)
    return added;
  if (Result<http::Handler> handler = registerServed(registry, collectors); !handler)
    return std::unexpected(handler.error());
  return {};
}

}  // namespace sfprom::app
