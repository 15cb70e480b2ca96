// The samples of a metric that is refreshed less often than it is scraped (its interval): served to
// every scrape until they are that old, then refreshed by one scrape while the others go on serving
// what there is, so that concurrent scrapes never run the same query twice at once.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "metrics/sample.h"
#include "salesforce/self_metrics.h"

namespace sfprom::salesforce {

// Safe to use from several threads at once.
class SampleCache {
 public:
  // What a scrape is to do about the metric.
  struct Turn {
    bool refresh = false;  // run the query, then store() or drop()
    // When not refreshing: the samples to serve (none when there are none yet, or the last
    // refresh failed) and the report of the collection that made them.
    std::vector<metrics::Sample> samples;
    CollectionReport::Query report;
  };

  // clock outlives the cache.
  SampleCache(std::chrono::milliseconds interval, const Clock& clock) : interval_(interval), clock_(clock) {}

  // Refresh when the samples are older than the interval (or there are none) and nobody refreshes
  // them now; otherwise serve what there is.
  [[nodiscard]] Turn take();
  // Refresh early, when the samples are past half their interval and nobody refreshes them now; else
  // nothing to do (the samples a take() gave stay the ones to serve).
  [[nodiscard]] bool takeEarly();
  // The refresh succeeded: these samples serve until the interval has passed.
  void store(std::vector<metrics::Sample> samples, CollectionReport::Query report);
  // The refresh failed: nothing is served until the next one succeeds, which the next scrape tries.
  void drop();

 private:
  const std::chrono::milliseconds interval_;
  const Clock& clock_;
  std::mutex mutex_;
  bool refreshing_ = false;
  std::optional<Clock::TimePoint> storedAt_;
  std::vector<metrics::Sample> samples_;
  CollectionReport::Query report_;
};

}  // namespace sfprom::salesforce
