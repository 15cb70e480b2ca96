#include "salesforce/salesforce_collector.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "salesforce/composite_run.h"
#include "salesforce/failure_account.h"
#include "sfclient/composite.h"
#include "sfclient/org_limits.h"

namespace sfprom::salesforce {

namespace {

double secondsBetween(Clock::TimePoint start, Clock::TimePoint end) {
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

SalesforceCollector::SalesforceCollector(std::shared_ptr<SessionSource> sessions,
                                         const config::QueryConfig& queries, CollectorOptions options,
                                         const Clock& clock)
    : sessions_(std::move(sessions)),
      clock_(clock),
      batching_(queries.batching),
      failures_(queries.metrics.size()) {
  metrics_.reserve(queries.metrics.size());
  for (const config::MetricConfig& metric : queries.metrics) {
    metrics_.emplace_back(metric);
    caches_.push_back(metric.interval.count() > 0 ? std::make_shared<SampleCache>(metric.interval, clock_)
                                                  : nullptr);
  }
  if (queries.limits) limits_ = std::make_shared<const OrgLimitsMetrics>(*queries.limits, clock_);
  if (options.apiUsageCeiling) ceiling_ = std::make_shared<ApiCeiling>(*options.apiUsageCeiling, clock_);
  unixTime_ = options.unixTime ? std::move(options.unixTime) : [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  lastSuccess_.resize(metrics_.size());
  if (options.selfMetrics) {
    std::vector<std::string> names;
    for (const config::MetricConfig& metric : queries.metrics) names.push_back(metric.name);
    selfMetrics_.emplace(std::move(names), options.processApiCalls);
  }
}

std::shared_ptr<const SalesforceCollector> SalesforceCollector::withConfig(
    const config::QueryConfig& queries) const {
  auto next = std::make_shared<SalesforceCollector>(
      sessions_, queries, CollectorOptions{.selfMetrics = selfMetrics_.has_value(), .unixTime = unixTime_},
      clock_);
  next->ceiling_ = ceiling_;
  if (limits_ && next->limits_ && limits_->config() == next->limits_->config()) next->limits_ = limits_;
  for (std::size_t i = 0; i < next->metrics_.size(); ++i)
    for (std::size_t old = 0; old < metrics_.size(); ++old)
      if (metrics_[old].config().name == next->metrics_[i].config().name)
        next->failures_.carryOver(i, failures_, old);
  std::lock_guard lock(lastSuccessMutex_);
  for (std::size_t i = 0; i < next->metrics_.size(); ++i) {
    for (std::size_t kept = 0; kept < metrics_.size(); ++kept) {
      if (metrics_[kept].config() != next->metrics_[i].config()) continue;
      next->caches_[i] = caches_[kept];
      next->lastSuccess_[i] = lastSuccess_[kept];
      break;
    }
  }
  return next;
}

void SalesforceCollector::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  for (const MetricQuery& metric : metrics_) sink.yield(metric.desc());
  if (limits_) limits_->describe(sink);
  if (selfMetrics_) selfMetrics_->describe(sink);
}

namespace {

// Forwards samples to a sink, keeping a copy of each.
class KeepingSink final : public metrics::Sink<metrics::Sample> {
 public:
  explicit KeepingSink(metrics::Sink<metrics::Sample>& next) : next_(next) {}
  void yield(metrics::Sample sample) override {
    kept.push_back(sample);
    next_.yield(std::move(sample));
  }
  std::vector<metrics::Sample> kept;

 private:
  metrics::Sink<metrics::Sample>& next_;
};

}  // namespace

std::vector<std::size_t> SalesforceCollector::serveFreshPickDue(metrics::Sink<metrics::Sample>& sink,
                                                                CollectionReport& report) const {
  // The metrics whose samples are still fresh are served from their cache; the others are due.
  std::vector<std::size_t> due;
  std::vector<std::optional<SampleCache::Turn>> served(metrics_.size());
  for (std::size_t i = 0; i < metrics_.size(); ++i) {
    if (caches_[i]) {
      SampleCache::Turn turn = caches_[i]->take();
      if (!turn.refresh) {
        served[i] = std::move(turn);
        continue;
      }
    }
    due.push_back(i);
  }
  // Room left in the last Composite request goes to metrics past half their interval: refreshed
  // early at no extra call, they are less likely to fall due all at once.
  if (batching_ == config::Batching::composite && !due.empty()) {
    const std::size_t perBatch = sfclient::kMaxCompositeQueries;
    std::size_t room = (due.size() + perBatch - 1) / perBatch * perBatch - due.size();
    for (std::size_t i = 0; i < metrics_.size() && room > 0; ++i) {
      if (served[i] && caches_[i]->takeEarly()) {
        served[i].reset();
        due.push_back(i);
        --room;
      }
    }
  }
  for (std::size_t i = 0; i < metrics_.size(); ++i) {
    if (!served[i]) continue;
    for (metrics::Sample& sample : served[i]->samples) sink.yield(std::move(sample));
    report.queries[i] = served[i]->report;
  }
  return due;
}

void SalesforceCollector::collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const {
  CollectionReport report;
  report.queries.resize(metrics_.size());
  std::vector<std::size_t> due = serveFreshPickDue(sink, report);
  // Beyond the ceiling on the org's API use, the due metrics are left out, unless asking the org's
  // use again (once a minute) finds it back below.
  const ApiCeiling::Gate gate = ceiling_ && !due.empty() ? ceiling_->gate() : ApiCeiling::Gate::open;
  if (gate == ApiCeiling::Gate::paused) leaveOut(due);
  std::optional<SampleCache::Turn> limitsTurn;
  if (limits_) limitsTurn = limits_->take();
  const bool limitsDue = limitsTurn && limitsTurn->refresh;
  if (limitsTurn && !limitsDue)
    for (metrics::Sample& sample : limitsTurn->samples) sink.yield(std::move(sample));
  const auto loginStart = clock_.now();
  auto session =
      due.empty() && !limitsDue && gate != ApiCeiling::Gate::recheck ? nullptr : sessions_->open(deadline);
  if (session && gate == ApiCeiling::Gate::recheck) {
    if (auto limits = sfclient::orgLimits(*session))
      for (const sfclient::OrgLimit& limit : *limits)
        if (limit.name == "DailyApiRequests")
          ceiling_->observe(
              {static_cast<std::int64_t>(limit.max - limit.remaining), static_cast<std::int64_t>(limit.max)});
    if (ceiling_->gate() != ApiCeiling::Gate::open) leaveOut(due);
  }
  report.loginSeconds = secondsBetween(loginStart, clock_.now());
  report.loggedIn = session != nullptr || (due.empty() && !limitsDue);
  if (session) {
    if (batching_ == config::Batching::composite)
      runBatched(due, *session, sink, report);
    else
      runOneByOne(due, session, sink, report);
    if (limitsDue) limits_->refresh(*session, sink);
    if (session->apiUsage) report.apiUsage = session->apiUsage;
    if (ceiling_ && session->apiUsage) ceiling_->observe(*session->apiUsage);
  } else {
    for (std::size_t i : due)
      if (caches_[i]) caches_[i]->drop();
    if (limitsDue) limits_->skip();
  }
  if (selfMetrics_) {
    report.apiCalls = sfclient::apiCallCounts();
    report.failures = failures_.counts();
    std::lock_guard lock(lastSuccessMutex_);
    for (std::size_t i = 0; i < metrics_.size(); ++i) report.queries[i].lastSuccess = lastSuccess_[i];
    selfMetrics_->collect(report, sink);
  }
}

void SalesforceCollector::leaveOut(std::vector<std::size_t>& due) const {
  const std::string reason(kApiCeiling);
  for (std::size_t i : due) {
    if (caches_[i]) caches_[i]->drop();
    failures_.count(i, reason, reason);
  }
  due.clear();
}

void SalesforceCollector::runOneByOne(const std::vector<std::size_t>& due,
                                      std::shared_ptr<sfclient::SalesforceSession>& session,
                                      metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const {
  for (std::size_t i : due) {
    const auto start = clock_.now();
    QueryRead read = metrics_[i].run(session, *sessions_);
    publish(i, read, start, sink, report);
  }
}

void SalesforceCollector::runBatched(const std::vector<std::size_t>& due,
                                     sfclient::SalesforceSession& session,
                                     metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const {
  std::vector<QueryJob> jobs;
  for (std::size_t i : due) jobs.push_back(metrics_[i].job());
  const auto start = clock_.now();
  std::vector<QueryRead> reads = runInBatches(session, *sessions_, jobs);
  for (std::size_t k = 0; k < due.size(); ++k) publish(due[k], reads[k], start, sink, report);
}

void SalesforceCollector::publish(std::size_t metric, QueryRead& read, Clock::TimePoint start,
                                  metrics::Sink<metrics::Sample>& sink, CollectionReport& report) const {
  SampleCache* cache = caches_[metric].get();
  auto account = [&](const QueryOutcome& outcome) {
    report.queries[metric] = {outcome.succeeded, secondsBetween(start, clock_.now()), outcome.rows};
    if (!outcome.succeeded) {
      failures_.count(metric, outcome.reason, outcome.fallbackReason);
      return;
    }
    std::lock_guard lock(lastSuccessMutex_);
    lastSuccess_[metric] = unixTime_();
  };
  if (cache == nullptr) {
    account(metrics_[metric].publish(read, sink));
    return;
  }
  KeepingSink keeping(sink);
  const QueryOutcome outcome = metrics_[metric].publish(read, keeping);
  account(outcome);
  if (outcome.succeeded)
    cache->store(std::move(keeping.kept), report.queries[metric]);
  else
    cache->drop();
}

}  // namespace sfprom::salesforce
