#include "salesforce/self_metrics.h"

#include <utility>

namespace sfprom::salesforce {

namespace {

using metrics::DescPtr;
using metrics::MetricType;
using metrics::newDesc;

void yieldGauge(metrics::Sink<metrics::Sample>& sink, const DescPtr& desc, double value,
                std::vector<std::string> labelValues = {}) {
  if (auto sample = metrics::newConstSample(desc, MetricType::gauge, value, std::move(labelValues)))
    sink.yield(std::move(*sample));
}

}  // namespace

SelfMetrics::SelfMetrics(std::vector<std::string> metricNames, bool apiCalls)
    : metricNames_(std::move(metricNames)),
      apiCalls_(apiCalls),
      loginSuccess_(newDesc(
          "sfprom_login_success",
          "Whether this scrape got a Salesforce session (1: logged in or a token reused) or not (0).", {})),
      loginDuration_(newDesc(
          "sfprom_login_duration_seconds",
          "Seconds this scrape took to get its Salesforce session; about 0 when a token was reused.", {})),
      querySuccess_(newDesc("sfprom_query_success",
                            "Whether the metric's query succeeded in this scrape (1) or not (0).",
                            {"metric"})),
      queryDuration_(newDesc("sfprom_query_duration_seconds",
                             "Seconds the metric's query took in this scrape, all its pages included.",
                             {"metric"})),
      queryRows_(newDesc("sfprom_query_rows",
                         "Records the metric's query returned in this scrape (0 when it failed).",
                         {"metric"})),
      apiUsed_(newDesc(
          "salesforce_api_requests_used",
          "API requests the org has used in its rolling 24 hours, as its last answer in this scrape said.",
          {})),
      apiLimit_(newDesc("salesforce_api_requests_limit",
                        "API requests the org may make in 24 hours, as its last answer in this scrape said.",
                        {})),
      lastSuccess_(newDesc("sfprom_query_last_success_timestamp_seconds",
                           "Unix time at which the metric's query last succeeded.", {"metric"})),
      apiCallsDesc_(
          newDesc("sfprom_api_calls_total",
                  "Calls sfprom sent to the org since it started, by kind (login, token, query, composite, "
                  "limits).",
                  {"kind"})),
      failures_(
          newDesc("sfprom_query_failures_total",
                  "Failures of the metric's query since sfprom started, by reason: the org's errorCode, "
                  "or deadline_exceeded, cancelled, transport, malformed_answer, duplicate_labels, "
                  "api_ceiling, http_<status>.",
                  {"metric", "reason"})) {}

void SelfMetrics::describe(metrics::Sink<DescPtr>& sink) const {
  for (const DescPtr* desc : {&loginSuccess_, &loginDuration_, &querySuccess_, &queryDuration_, &queryRows_,
                              &apiUsed_, &apiLimit_, &lastSuccess_, &failures_})
    sink.yield(*desc);
  if (apiCalls_) sink.yield(apiCallsDesc_);
}

void SelfMetrics::collect(const CollectionReport& report, metrics::Sink<metrics::Sample>& sink) const {
  yieldGauge(sink, loginSuccess_, report.loggedIn ? 1 : 0);
  yieldGauge(sink, loginDuration_, report.loginSeconds);
  for (std::size_t i = 0; i < metricNames_.size() && i < report.queries.size(); ++i) {
    const CollectionReport::Query& query = report.queries[i];
    yieldGauge(sink, querySuccess_, query.succeeded ? 1 : 0, {metricNames_[i]});
    yieldGauge(sink, queryDuration_, query.seconds, {metricNames_[i]});
    yieldGauge(sink, queryRows_, static_cast<double>(query.rows), {metricNames_[i]});
  }
  if (report.apiUsage) {
    yieldGauge(sink, apiUsed_, static_cast<double>(report.apiUsage->used));
    yieldGauge(sink, apiLimit_, static_cast<double>(report.apiUsage->limit));
  }
  for (std::size_t i = 0; i < metricNames_.size() && i < report.queries.size(); ++i)
    if (report.queries[i].lastSuccess)
      yieldGauge(sink, lastSuccess_, *report.queries[i].lastSuccess, {metricNames_[i]});
  for (std::size_t kind = 0; apiCalls_ && kind < sfclient::kApiCallKinds; ++kind)
    if (auto sample = metrics::newConstSample(
            apiCallsDesc_, MetricType::counter, static_cast<double>(report.apiCalls[kind]),
            {std::string(sfclient::apiCallKindName(static_cast<sfclient::ApiCallKind>(kind)))}))
      sink.yield(std::move(*sample));
  for (const QueryFailures::Count& count : report.failures)
    if (count.metric < metricNames_.size())
      if (auto sample =
              metrics::newConstSample(failures_, MetricType::counter, static_cast<double>(count.failures),
                                      {metricNames_[count.metric], count.reason}))
        sink.yield(std::move(*sample));
}

}  // namespace sfprom::salesforce
