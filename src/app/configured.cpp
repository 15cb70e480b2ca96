#include "app/configured.h"

#include <utility>

#include "metrics/shared_collection.h"
#include "salesforce/diagnostic_handler.h"

namespace sfprom::app {

std::shared_ptr<const Configured> configure(const config::QueryConfig& queries,
                                            const ConfigureContext& context, const Configured* previous) {
  auto configured = std::make_shared<Configured>();
  configured->queries = queries;
  configured->salesforce = previous != nullptr ? previous->salesforce->withConfig(queries)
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
  return configured;
}

}  // namespace sfprom::app
