// The Salesforce collector: at every gathering it opens a session and runs the configured metrics'
// queries that are due on it, yielding one sample per record. A metric is due at every scrape unless
// it has an interval, whose samples then serve the scrapes until they are that old (sample_cache.h).
// With Batching::none the queries run one after another in the configuration's order, one GET per
// query and page; with Batching::composite they go out in Composite batches sent at once
// (composite_run.h). With "limits" in the configuration it also publishes the org's limits
// (org_limits_metrics.h); with a ceiling on the org's API use, no query goes out beyond it
// (api_ceiling.h). Without a session (no token to be had) it yields no records.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/api_ceiling.h"
#include "salesforce/metric_query.h"
#include "salesforce/org_limits_metrics.h"
#include "salesforce/query_failures.h"
#include "salesforce/sample_cache.h"
#include "salesforce/self_metrics.h"
#include "salesforce/session_source.h"

namespace sfprom::salesforce {

struct CollectorOptions {
  // Also yield the collection's own account (self_metrics.h).
  bool selfMetrics = false;
  // With selfMetrics, also the process's calls to Salesforce (false for one org among several).
  bool processApiCalls = true;
  // A share of the org's daily API limit beyond which no query goes out (api_ceiling.h).
  std::optional<double> apiUsageCeiling{};
  // The Unix time now, for the self-metrics' last success (the system clock when empty).
  std::function<double()> unixTime{};
};

// The self-metrics' durations are measured on clock, which outlives the collector.
class SalesforceCollector final : public metrics::Collector {
 public:
  SalesforceCollector(std::shared_ptr<SessionSource> sessions, const config::QueryConfig& queries,
                      CollectorOptions options = {}, const Clock& clock = steadyClock());

  // The collector of a reloaded configuration: the same session source (its session or token
  // kept), options and clock. A metric whose configuration is unchanged keeps its cached samples
  // (with a scrape refreshing them now, its samples are the new collector's too) and its last
  // success; the org's limits keep theirs when their configuration is unchanged, and the ceiling
  // on the org's API use stays as it is (paused or not). Everything else starts afresh. Safe to call
  // while this collector collects.
  [[nodiscard]] std::shared_ptr<const SalesforceCollector> withConfig(
      const config::QueryConfig& queries) const;

  // One descriptor per configured metric, in order; then, with self-metrics, theirs.
  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  // Safe to run for several scrapes at once: each run has its own session and rows.
  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const override;
  // It waits on Salesforce.
  [[nodiscard]] bool waits() const override { return true; }

 private:
  // The samples of metrics still fresh yielded (their report filled in), and the metrics due now:
  // stale ones, and with batches those that ride along in a request's spare room.
  [[nodiscard]] std::vector<std::size_t> serveFreshPickDue(metrics::Sink<metrics::Sample>& sink,
                                                           CollectionReport& report) const;
  // The due metrics left out of this scrape (beyond the API ceiling): none of their queries goes out.
  void leaveOut(std::vector<std::size_t>& due) const;
  // The due metrics' queries run, each published as soon as it is read; report filled in.
  void runOneByOne(const std::vector<std::size_t>& due, std::shared_ptr<sfclient::SalesforceSession>& session,
                   metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const;
  void runBatched(const std::vector<std::size_t>& due, sfclient::SalesforceSession& session,
                  metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const;
  // One due metric's query read, published into sink and, for a metric with an interval, its cache.
  void publish(std::size_t metric, QueryRead& read, Clock::TimePoint start,
               metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const;

  const std::shared_ptr<SessionSource> sessions_;
  const Clock& clock_;
  const config::Batching batching_;
  std::vector<MetricQuery> metrics_;
  // Shared with the collectors of later configurations that keep them.
  std::vector<std::shared_ptr<SampleCache>> caches_;  // null for a metric due at every scrape
  std::shared_ptr<const OrgLimitsMetrics> limits_;    // with "limits" in the configuration
  std::shared_ptr<ApiCeiling> ceiling_;               // with a ceiling on the org's API use
  std::function<double()> unixTime_;
  mutable std::mutex lastSuccessMutex_;
  mutable std::vector<std::optional<double>> lastSuccess_;  // per metric, under lastSuccessMutex_
  mutable QueryFailures failures_;
  std::optional<SelfMetrics> selfMetrics_;
};

}  // namespace sfprom::salesforce
