// The Salesforce collector: at every gathering it logs in, runs the case and order queries on one
// session and yields one counter sample per row. It caches nothing between scrapes.
#pragma once

#include <memory>

#include "metrics/collector.h"

namespace sfprom {

class salesforceCollector final : public metrics::Collector {
 public:
  salesforceCollector();

  // The case descriptor, then the order descriptor.
  void Describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  // Safe to run for several scrapes at once: each run has its own session and rows.
  void Collect(metrics::Sink<metrics::Sample>& sink) const override;

 private:
  metrics::DescPtr salesforceCase;
  metrics::DescPtr salesforceOrder;
};

std::shared_ptr<salesforceCollector> newSalesforceCollector();

}  // namespace sfprom
