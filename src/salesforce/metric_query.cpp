#include "salesforce/metric_query.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "salesforce/client_log.h"
#include "sfclient/query.h"

namespace sfprom::salesforce {

namespace {

constexpr std::size_t kMaxLabelBytes = 64 * 1024;

metrics::MetricType typeOf(config::MetricKind kind) {
  switch (kind) {
    case config::MetricKind::counter:
      return metrics::MetricType::counter;
    case config::MetricKind::untyped:
      return metrics::MetricType::untyped;
    case config::MetricKind::gauge:
      break;
  }
  return metrics::MetricType::gauge;
}

std::vector<std::string> labelNames(const config::MetricConfig& config) {
  std::vector<std::string> names;
  for (const config::LabelConfig& label : config.labels) names.push_back(label.name);
  return names;
}

std::vector<std::string> labelFields(const config::MetricConfig& config) {
  std::vector<std::string> fields;
  for (const config::LabelConfig& label : config.labels) fields.push_back(label.field);
  return fields;
}

// A count is the first page's totalSize: further pages would cost calls and add nothing.
bool followsPages(const config::MetricConfig& config) {
  return config.paginate && !config::publishesTotalSize(config);
}

// Per-scrape detail, for whoever chose the debug level: what each query brought.
void logPublished(const config::MetricConfig& config, std::size_t samples) {
  if (!logWrites(LogLevel::debug)) return;
  logRecord(LogLevel::debug, logText("query for", config.name, "published", samples, "samples"),
            {{"metric", config.name}, {"samples", std::to_string(samples)}});
}

}  // namespace

MetricQuery::MetricQuery(config::MetricConfig config)
    : config_(std::move(config)),
      type_(typeOf(config_.kind)),
      desc_(metrics::newDesc(config_.name, config_.help, labelNames(config_))),
      projection_(labelFields(config_), config_.valueField) {}

QueryJob MetricQuery::job() const { return QueryJob{config_.query, &projection_, followsPages(config_)}; }

QueryRead MetricQuery::run(std::shared_ptr<sfclient::SalesforceSession>& session,
                           SessionSource& source) const {
  QueryRead done(config_.labels.size());
  done.result =
      callWithRenewal(session, source, [&](const std::shared_ptr<sfclient::SalesforceSession>& current) {
        done.rows.clear();
        return sfclient::soqlQueryRows(current, config_.query, projection_, followsPages(config_), done.rows);
      });
  return done;
}

QueryOutcome MetricQuery::publish(QueryRead& read, metrics::Sink<metrics::Sample>& sink) const {
  if (!read.result) {
    logMetricFailure(config_, read.result.error());
    return {};
  }
  const sfclient::ProjectedRows& rows = read.rows;
  if (config::publishesTotalSize(config_)) {
    metrics::LabelStore store;
    sink.yield(metrics::newSample(store, desc_, type_, static_cast<double>(read.result->totalSize), {}));
    logPublished(config_, 1);
    return {true, rows.size()};
  }
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t i = 0; i < rows.textsPerRow(); ++i)
      if (const std::size_t size = rows.text(r, i).size(); size > kMaxLabelBytes) {
        // No scraper wants a label that long; it would only bloat every exposition.
        logRecord(LogLevel::error,
                  logText("query for", config_.name, "failed: a label value of", size, "bytes, more than",
                          kMaxLabelBytes),
                  {{"metric", config_.name}});
        return {};
      }
  // The samples' labels are written into the store's blocks, which the samples share.
  metrics::LabelStore store;
  std::vector<std::string_view> texts(rows.textsPerRow());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      texts[i] = rows.text(r, i);
      const auto& rename = config_.labels[i].rename;
      if (rename.empty()) continue;
      if (const auto renamed = rename.find(texts[i]); renamed != rename.end()) texts[i] = renamed->second;
    }
    sink.yield(metrics::newSample(store, desc_, type_, rows.value(r), texts));
  }
  logPublished(config_, rows.size());
  return {true, rows.size()};
}

}  // namespace sfprom::salesforce
