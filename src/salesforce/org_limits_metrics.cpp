#include "salesforce/org_limits_metrics.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log.h"
#include "salesforce/client_log.h"
#include "salesforce/failure_account.h"
#include "sfclient/org_limits.h"

namespace sfprom::salesforce {

OrgLimitsMetrics::OrgLimitsMetrics(config::LimitsConfig config, const Clock& clock)
    : config_(std::move(config)),
      max_(metrics::newDesc("salesforce_limit_max", "The org's limit, from its limits resource", {"limit"})),
      remaining_(
          metrics::newDesc("salesforce_limit_remaining", "What remains of the org's limit", {"limit"})),
      cache_(std::make_unique<SampleCache>(config_.interval, clock)) {}

void OrgLimitsMetrics::describe(metrics::Sink<metrics::DescPtr>& sink) const {
  sink.yield(max_);
  sink.yield(remaining_);
}

void OrgLimitsMetrics::refresh(sfclient::SalesforceSession& session,
                               metrics::Sink<metrics::Sample>& sink) const {
  sfclient::CallResult<std::vector<sfclient::OrgLimit>> limits = sfclient::orgLimits(session);
  if (!limits) {
    logQueryFailure(limits.error());
    logRecord(LogLevel::error, logText("limits of the org failed:", failureText(limits.error())),
              failureFields(limits.error()));
    cache_->drop();
    return;
  }
  std::vector<metrics::Sample> samples;
  for (const sfclient::OrgLimit& limit : *limits) {
    if (!config_.names.empty() &&
        std::find(config_.names.begin(), config_.names.end(), limit.name) == config_.names.end())
      continue;
    for (auto [desc, value] : {std::pair{&max_, limit.max}, std::pair{&remaining_, limit.remaining}})
      if (auto sample = metrics::newConstSample(*desc, metrics::MetricType::gauge, value, {limit.name}))
        samples.push_back(std::move(*sample));
  }
  for (const metrics::Sample& sample : samples) sink.yield(sample);
  cache_->store(std::move(samples), CollectionReport::Query{true, 0, limits->size()});
}

}  // namespace sfprom::salesforce
