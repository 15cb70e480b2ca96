// The Salesforce collector: at every gathering it logs in and runs each configured metric's query
// on that one session, in the configuration's order, yielding one sample per record. It caches
// nothing between scrapes.
#pragma once

#include <vector>

#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/login_settings.h"
#include "salesforce/metric_query.h"

namespace sfprom::salesforce {

class SalesforceCollector final : public metrics::Collector {
 public:
  SalesforceCollector(LoginSettings login, const config::QueryConfig& queries);

  // One descriptor per configured metric, in order.
  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  // Safe to run for several scrapes at once: each run has its own session and rows.
  void collect(metrics::Sink<metrics::Sample>& sink) const override;

 private:
  const LoginSettings login_;
  std::vector<MetricQuery> metrics_;
};

}  // namespace sfprom::salesforce
