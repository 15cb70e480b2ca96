// The Salesforce collector: at every gathering it opens a session and runs each configured metric's
// query on it, in the configuration's order, yielding one sample per record. It keeps no samples
// between scrapes. Without a session (no token to be had) it yields no records.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/metric_query.h"
#include "salesforce/self_metrics.h"
#include "salesforce/session_source.h"

namespace sfprom::salesforce {

struct CollectorOptions {
  // Also yield the collection's own account (self_metrics.h).
  bool selfMetrics = false;
};

// The self-metrics' durations are measured on clock, which outlives the collector.
class SalesforceCollector final : public metrics::Collector {
 public:
  SalesforceCollector(std::shared_ptr<SessionSource> sessions, const config::QueryConfig& queries,
                      CollectorOptions options = {}, const Clock& clock = steadyClock());

  // One descriptor per configured metric, in order; then, with self-metrics, theirs.
  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  // Safe to run for several scrapes at once: each run has its own session and rows.
  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const override;
  // It waits on Salesforce.
  [[nodiscard]] bool waits() const override { return true; }

 private:
  const std::shared_ptr<SessionSource> sessions_;
  const Clock& clock_;
  std::vector<MetricQuery> metrics_;
  std::optional<SelfMetrics> selfMetrics_;
};

}  // namespace sfprom::salesforce
