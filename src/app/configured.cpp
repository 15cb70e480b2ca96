#include "app/configured.h"

#include <utility>

#include "metrics/shared_collection.h"
#include "salesforce/diagnostic_handler.h"

namespace sfprom::app {

namespace {

// Without a default org, the registry's place for its collector holds nothing.
class NoCollector final : public metrics::Collector {
 public:
  void describe(metrics::Sink<metrics::DescPtr>&) const override {}
  void collect(metrics::Sink<metrics::Sample>&, const Deadline&) const override {}
};

}  // namespace

Result<std::shared_ptr<const Configured>> configure(const config::QueryConfig& queries,
                                                    const ConfigureContext& context,
                                                    const Configured* previous) {
  auto configured = std::make_shared<Configured>();
  configured->queries = queries;
  if (!queries.orgs.empty()) {
    Result<std::shared_ptr<const scrape::ProbeTargets>> probes = newProbeTargets(queries, context.probes);
    if (!probes) return std::unexpected(probes.error());
    configured->probes = std::move(*probes);
  }
  if (context.sessions == nullptr) {
    configured->collector = std::make_shared<NoCollector>();
    return std::shared_ptr<const Configured>(std::move(configured));
  }
  configured->salesforce = previous != nullptr && previous->salesforce != nullptr
                               ? previous->salesforce->withConfig(queries)
                               : std::make_shared<const salesforce::SalesforceCollector>(
                                     context.sessions, queries, context.collector);
  configured->collector = configured->salesforce;
  if (context.minInterval.count() > 0)
    configured->collector = std::make_shared<metrics::SharedCollection>(
        configured->collector, context.minInterval,
        metrics::newDesc("sfprom_collection_timestamp_seconds",
                         "Unix time at which the Salesforce samples served were collected.", {}));
  if (context.testEndpoint)
    configured->diagnostic =
        salesforce::newDiagnosticHandler(context.sessions, queries.metrics.front(), context.scrapeTimeout);
  return std::shared_ptr<const Configured>(std::move(configured));
}

}  // namespace sfprom::app
