#include "salesforce/salesforce_collector.h"

#include <utility>

namespace sfprom::salesforce {

SalesforceCollector::SalesforceCollector(std::shared_ptr<SessionSource> sessions,
                                         const config::QueryConfig& queries)
    : sessions_(std::move(sessions)) {
  metrics_.reserve(queries.metrics.size());
  for (const config::MetricConfig& metric : queries.metrics) metrics_.emplace_back(metric);
}

void SalesforceCollector::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  for (const MetricQuery& metric : metrics_) sink.yield(metric.desc());
}

void SalesforceCollector::collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const {
  auto session = sessions_->open(deadline);
  if (!session) return;
  for (const MetricQuery& metric : metrics_) metric.collect(session, *sessions_, sink);
}

}  // namespace sfprom::salesforce
