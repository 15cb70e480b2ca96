#include "salesforce/salesforce_collector.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace sfprom::salesforce {

namespace {

double secondsBetween(Clock::TimePoint start, Clock::TimePoint end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

SalesforceCollector::SalesforceCollector(std::shared_ptr<SessionSource> sessions,
                                         const config::QueryConfig& queries, CollectorOptions options,
                                         const Clock& clock)
    : sessions_(std::move(sessions)), clock_(clock) {
  metrics_.reserve(queries.metrics.size());
  for (const config::MetricConfig& metric : queries.metrics) metrics_.emplace_back(metric);
  if (options.selfMetrics) {
    std::vector<std::string> names;
    for (const config::MetricConfig& metric : queries.metrics) names.push_back(metric.name);
    selfMetrics_.emplace(std::move(names));
  }
}

void SalesforceCollector::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  for (const MetricQuery& metric : metrics_) sink.yield(metric.desc());
  if (selfMetrics_) selfMetrics_->describe(sink);
}

void SalesforceCollector::collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const {
  CollectionReport report;
  report.queries.resize(metrics_.size());
  const auto loginStart = clock_.now();
  auto session = sessions_->open(deadline);
  report.loginSeconds = secondsBetween(loginStart, clock_.now());
  report.loggedIn = session != nullptr;
  if (session && !metrics_.empty()) {
    // Once a query is answered (and its credential renewed when refused), the next one is sent, and
    // the org works on it while this one's records become samples: the org sees the same calls in
    // the same order, and the log the same lines.
    auto start = clock_.now();
    std::optional<QueryRead> current = metrics_[0].read(session, metrics_[0].ask(session));
    for (std::size_t i = 0;; ++i) {
      metrics_[i].renewIfRefused(*current, session, *sessions_);
      // A renewal may have replaced the session: what the org said last is on the current one.
      if (session->apiUsage) report.apiUsage = session->apiUsage;
      const auto nextStart = clock_.now();
      std::optional<sfclient::PendingQuery> next;
      if (i + 1 < metrics_.size()) next = metrics_[i + 1].ask(session);
      const QueryOutcome outcome = metrics_[i].publish(*current, sink);
      report.queries[i] = {outcome.succeeded, secondsBetween(start, clock_.now()), outcome.rows};
      if (!next) break;
      current.reset();  // its records are samples now: gone before the next answer is read
      current.emplace(metrics_[i + 1].read(session, std::move(*next)));
      start = nextStart;
    }
    if (session->apiUsage) report.apiUsage = session->apiUsage;
  }
  if (selfMetrics_) selfMetrics_->collect(report, sink);
}

}  // namespace sfprom::salesforce
