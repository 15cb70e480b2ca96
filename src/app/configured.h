// What a query configuration makes of the exporter: the Salesforce collector as the registry serves
// it, the diagnostic endpoint and the orgs probed by name. Built at start and again at each reload, here and
// only here, so that whatever else comes to depend on the configuration file is rebuilt with the rest.
#pragma once

#include <chrono>
#include <memory>

#include "app/probe_targets.h"
#include "base/error.h"
#include "config/metric_config.h"
#include "http/handler.h"
#include "metrics/collector.h"
#include "salesforce/salesforce_collector.h"
#include "salesforce/session_source.h"

namespace sfprom::app {

// What the parts are built with besides the configuration: the settings, which a reload leaves as
// they are, and the session source, which it keeps (with its session or token).
struct ConfigureContext {
  // The default org's; null when there is none (a file of orgs without SALESFORCE_* credentials).
  std::shared_ptr<salesforce::SessionSource> sessions{};
  salesforce::CollectorOptions collector{};
  // Scrapes within this time of the last collection share it (metrics/shared_collection.h); 0: none.
  std::chrono::milliseconds minInterval{0};
  bool testEndpoint = true;
  std::chrono::milliseconds scrapeTimeout{120'000};  // the diagnostic endpoint's time limit
  ProbeOptions probes{};                             // what the orgs of the file are built with
};

struct Configured {
  config::QueryConfig queries;  // what the parts were built from
  // The collector itself, for the collector of the next configuration to carry its state over; null
  // without a default org.
  std::shared_ptr<const salesforce::SalesforceCollector> salesforce;
  // What the registry gathers: the collector, behind a shared collection with a minimum interval,
  // whose timestamp is sfprom_collection_timestamp_seconds.
  std::shared_ptr<const metrics::Collector> collector;
  http::Handler diagnostic;  // /test: the first metric's query; empty when the endpoint is off
  // The orgs of the file (probe_targets.h), each with sessions of its own; null without orgs.
  std::shared_ptr<const scrape::ProbeTargets> probes;
};

// previous: the parts in force, whose state the new collector carries over
// (SalesforceCollector::withConfig); null at start. A shared collection starts afresh: the first
// scrape after a reload collects. The orgs are built afresh, their sessions with them. Fails when an
// org's secret or key cannot be had (newProbeTargets).
[[nodiscard]] Result<std::shared_ptr<const Configured>> configure(const config::QueryConfig& queries,
                                                                  const ConfigureContext& context,
                                                                  const Configured* previous = nullptr);

}  // namespace sfprom::app
