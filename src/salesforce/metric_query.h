// One configured metric at scrape time: its descriptor, the fields its query's records are read
// through, and how each record becomes a sample.
#pragma once

#include <memory>

#include "config/metric_config.h"
#include "metrics/collector.h"
#include "salesforce/session_source.h"
#include "sfclient/call_failure.h"
#include "sfclient/query.h"
#include "sfclient/query_page.h"
#include "sfclient/record_projection.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// What one run of a metric's query came to.
struct QueryOutcome {
  bool succeeded = false;
  std::size_t rows = 0;  // records the query returned; 0 when it failed
};

// A metric's query run, not yet published: its records, or why there are none.
struct QueryRead {
  explicit QueryRead(std::size_t textsPerRow) : rows(textsPerRow) {}
  sfclient::ProjectedRows rows;
  sfclient::CallResult<sfclient::PageInfo> result;
};

class MetricQuery {
 public:
  explicit MetricQuery(config::MetricConfig config);

  [[nodiscard]] const metrics::DescPtr& desc() const { return desc_; }
  [[nodiscard]] const config::MetricConfig& config() const { return config_; }

  // One run of the metric's query, in steps, so that a caller can have the next query answered
  // while it publishes this one; all safe to call from several threads at once.
  // ask: the query's first request sent on session.
  [[nodiscard]] sfclient::PendingQuery ask(const std::shared_ptr<sfclient::SalesforceSession>& session) const;
  // read: its answer and the rest (its pages followed when the metric asks to and does not publish
  // the totalSize); nothing logged, the session not renewed (its apiUsage aside, unchanged).
  [[nodiscard]] QueryRead read(const std::shared_ptr<sfclient::SalesforceSession>& session,
                               sfclient::PendingQuery asked) const;
  // renewIfRefused: a credential refused with 401 renewed through source once (callWithRenewal's
  // rule) and the query read again; session is then the renewed one.
  void renewIfRefused(QueryRead& read, std::shared_ptr<sfclient::SalesforceSession>& session,
                      SessionSource& source) const;
  // publish: one sample per record, each label the text of its field, renamed when its rename says
  // so, the value the number at the value field or 0; with value totalSize, one sample without
  // labels, the answer's totalSize. A failed query yields nothing; it is logged with the client's
  // lines and then the metric's own (logMetricFailure); a label value over 64 KiB fails the query
  // too ("query for <name> failed: a label value of N bytes, ...").
  QueryOutcome publish(QueryRead& read, metrics::Sink<metrics::Sample>& sink) const;

 private:
  config::MetricConfig config_;
  metrics::MetricType type_;
  metrics::DescPtr desc_;
  sfclient::RecordProjection projection_;
};

}  // namespace sfprom::salesforce
