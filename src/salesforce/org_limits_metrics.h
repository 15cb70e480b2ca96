// The org's limits as gauges, refreshed once per interval (the configuration's "limits"):
//   salesforce_limit_max{limit="DataStorageMB"}, salesforce_limit_remaining{limit="DataStorageMB"}
// from one GET of the limits resource per refresh. A failed refresh leaves both families out of
// that scrape and is logged like a failed query.
#pragma once

#include <memory>

#include "base/clock.h"
#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/sample_cache.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

class OrgLimitsMetrics {
 public:
  OrgLimitsMetrics(config::LimitsConfig config, const Clock& clock);

  [[nodiscard]] const config::LimitsConfig& config() const { return config_; }

  void describe(metrics::Sink<metrics::DescPtr>& sink) const;
  // Whether this scrape should refresh them (then call refresh), else the samples to serve.
  [[nodiscard]] SampleCache::Turn take() const { return cache_->take(); }
  // One GET on session; the samples yielded and kept for the interval.
  void refresh(sfclient::SalesforceSession& session, metrics::Sink<metrics::Sample>& sink) const;
  // The scrape that was to refresh them could not (no session).
  void skip() const { cache_->drop(); }

 private:
  const config::LimitsConfig config_;
  const metrics::DescPtr max_, remaining_;
  const std::unique_ptr<SampleCache> cache_;
};

}  // namespace sfprom::salesforce
