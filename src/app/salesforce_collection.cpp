#include "app/salesforce_collection.h"

#include <utility>

#include "metrics/shared_collection.h"

namespace sfprom::app {

std::shared_ptr<const metrics::Collector> newSalesforceCollection(
    std::shared_ptr<salesforce::SessionSource> sessions, const config::QueryConfig& queries,
    salesforce::CollectorOptions options, std::chrono::milliseconds minInterval) {
  std::shared_ptr<const metrics::Collector> collector =
      std::make_shared<salesforce::SalesforceCollector>(std::move(sessions), queries, std::move(options));
  if (minInterval.count() <= 0) return collector;
  return std::make_shared<metrics::SharedCollection>(
      std::move(collector), minInterval,
      metrics::newDesc("sfprom_collection_timestamp_seconds",
                       "Unix time at which the Salesforce samples served were collected.", {}));
}

}  // namespace sfprom::app
