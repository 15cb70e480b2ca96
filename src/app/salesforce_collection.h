// One org's Salesforce collector as a scrape gathers it: shared between scrapes close together
// when SFPROM_MIN_INTERVAL asks for it.
#pragma once

#include <chrono>
#include <memory>

#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/salesforce_collector.h"
#include "salesforce/session_source.h"

namespace sfprom::app {

// The collector of queries on sessions; with minInterval above 0, wrapped in a
// metrics::SharedCollection that adds sfprom_collection_timestamp_seconds.
[[nodiscard]] std::shared_ptr<const metrics::Collector> newSalesforceCollection(
    std::shared_ptr<salesforce::SessionSource> sessions, const config::QueryConfig& queries,
    salesforce::CollectorOptions options, std::chrono::milliseconds minInterval);

}  // namespace sfprom::app
