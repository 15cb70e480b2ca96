#include "salesforce/salesforce_collector.h"

#include <utility>

#include "salesforce/login.h"

namespace sfprom::salesforce {

SalesforceCollector::SalesforceCollector(LoginSettings login, const config::QueryConfig& queries)
    : login_(std::move(login)) {
  metrics_.reserve(queries.metrics.size());
  for (const config::MetricConfig& metric : queries.metrics) metrics_.emplace_back(metric);
}

void SalesforceCollector::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  for (const MetricQuery& metric : metrics_) sink.yield(metric.desc());
}

void SalesforceCollector::collect(metrics::Sink<metrics::Sample>& sink) const {
  auto session = logIn(login_);
  for (const MetricQuery& metric : metrics_) metric.collect(session, sink);
}

}  // namespace sfprom::salesforce
