// The Salesforce collector: at every gathering it logs in, runs the case and order queries on one
// session and yields one counter sample per row. It caches nothing between scrapes.
#pragma once

#include <memory>

#include "metrics/collector.h"
#include "salesforce/login_settings.h"

namespace sfprom::salesforce {

class SalesforceCollector final : public metrics::Collector {
 public:
  explicit SalesforceCollector(LoginSettings login);

  // The case descriptor, then the order descriptor.
  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  // Safe to run for several scrapes at once: each run has its own session and rows.
  void collect(metrics::Sink<metrics::Sample>& sink) const override;

 private:
  const LoginSettings login_;
  const metrics::DescPtr cases_;
  const metrics::DescPtr orders_;
};

}  // namespace sfprom::salesforce
