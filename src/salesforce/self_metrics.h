// The exporter's own account of a Salesforce collection, published beside its samples so that an
// operator can tell a failing org or query from a failing exporter:
//   sfprom_login_success, sfprom_login_duration_seconds          this scrape's session
//   sfprom_query_success{metric}, sfprom_query_duration_seconds{metric}, sfprom_query_rows{metric}
//                                                                 each configured metric's query
//   salesforce_api_requests_used, salesforce_api_requests_limit  the org's daily API budget, from
//                                                                 the last answer that reported it
//   sfprom_query_last_success_timestamp_seconds{metric}          when the metric's query last
//                                                                 succeeded (left out until it has)
//   sfprom_api_calls_total{kind}                                 calls this process sent to the org
//   sfprom_query_failures_total{metric, reason}                  failures of each metric's query since
//                                                                 the start, by reason (left out at 0)
// Gauges but the last two, counters; the API figures are left out when no answer of the collection
// carried them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metrics/collector.h"
#include "salesforce/query_failures.h"
#include "sfclient/api_calls.h"
#include "sfclient/api_usage.h"

namespace sfprom::salesforce {

// What one collection came to.
struct CollectionReport {
  struct Query {
    bool succeeded = false;
    double seconds = 0;
    std::size_t rows = 0;
    std::optional<double> lastSuccess{};  // Unix time of the last success, this scrape's or earlier
  };
  bool loggedIn = false;
  double loginSeconds = 0;     // the time taken to get the session: about 0 when a token was reused
  std::vector<Query> queries;  // one per configured metric, in configuration order
  std::optional<sfclient::ApiUsage> apiUsage;
  std::array<std::uint64_t, sfclient::kApiCallKinds> apiCalls{};  // by sfclient::ApiCallKind
  std::vector<QueryFailures::Count> failures;                     // since the start
};

class SelfMetrics {
 public:
  // metricNames: the configured metrics, in configuration order (the "metric" label's values).
  // Without apiCalls, sfprom_api_calls_total is left out: the process's calls to every org it
  // serves say nothing about one of them.
  explicit SelfMetrics(std::vector<std::string> metricNames, bool apiCalls = true);

  void describe(metrics::Sink<metrics::DescPtr>& sink) const;
  // The samples of report, whose queries must be one per configured metric.
  void collect(const CollectionReport& report, metrics::Sink<metrics::Sample>& sink) const;

 private:
  std::vector<std::string> metricNames_;
  bool apiCalls_ = true;
  metrics::DescPtr loginSuccess_, loginDuration_, querySuccess_, queryDuration_, queryRows_, apiUsed_,
      apiLimit_, lastSuccess_, apiCallsDesc_, failures_;
};

}  // namespace sfprom::salesforce
