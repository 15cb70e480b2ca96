// One configured metric at scrape time: its descriptor, the fields its query's records are read
// through, and how each record becomes a sample.
#pragma once

#include <memory>
#include <string>

#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/query_read.h"
#include "salesforce/session_source.h"
#include "sfclient/call_failure.h"
#include "sfclient/query_page.h"
#include "sfclient/record_projection.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// What one run of a metric's query came to.
struct QueryOutcome {
  bool succeeded = false;
  std::size_t rows = 0;  // records the query returned; 0 when it failed
  // Why it failed (failure_account.h), and the same without the org's errorCode.
  std::string reason{};
  std::string fallbackReason{};
};

class MetricQuery {
 public:
  explicit MetricQuery(config::MetricConfig config);

  [[nodiscard]] const metrics::DescPtr& desc() const { return desc_; }
  [[nodiscard]] const config::MetricConfig& config() const { return config_; }

  // The metric's query as a job for a batch (composite_run.h): its statement, the fields read, and
  // whether its pages are followed (when the metric asks to and does not publish the totalSize).
  [[nodiscard]] QueryJob job() const;
  // The query run on its own on session, one GET per page; a credential refused with 401 renewed
  // through source once (callWithRenewal's rule) and the query run again, session then being the
  // renewed one. Nothing logged. Safe to call from several threads at once.
  [[nodiscard]] QueryRead run(std::shared_ptr<sfclient::SalesforceSession>& session,
                              SessionSource& source) const;
  // publish: one sample per record, each label the text of its field, renamed when its rename says
  // so, the value the number at the value field or 0; with value totalSize, one sample without
  // labels, the answer's totalSize. A failed query yields nothing; it is logged with the client's
  // lines and then the metric's own (logMetricFailure); a label value over 64 KiB fails the query
  // too ("query for <name> failed: a label value of N bytes, ..."). For a metric of a file, rows
  // whose labels print alike fail it ("query for <name> failed: duplicate label set {a="x"}") or,
  // with on_duplicate sum, become one sample of their values added.
  // A query published is a debug record ("query for <name> published N samples"), at that level only.
  QueryOutcome publish(QueryRead& read, metrics::Sink<metrics::Sample>& sink) const;

 private:
  config::MetricConfig config_;
  metrics::MetricType type_;
  metrics::DescPtr desc_;
  sfclient::RecordProjection projection_;
};

}  // namespace sfprom::salesforce
