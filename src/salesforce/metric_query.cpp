#include "salesforce/metric_query.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "salesforce/client_log.h"
#include "salesforce/failure_account.h"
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

// What the org says of a refused query is read for metrics of a configuration file; the built-in
// metrics leave it unread, as they always have.
sfclient::Refusals readsRefusals(const config::MetricConfig& config) {
  return config.failureWording == config::FailureWording::namesMetric ? sfclient::Refusals::read
                                                                      : sfclient::Refusals::leftUnread;
}

QueryOutcome failed(std::string reason, std::string fallback = {}) {
  if (fallback.empty()) fallback = reason;
  return {false, 0, std::move(reason), std::move(fallback)};
}

// The label texts of each row, width at a time, and their values: with OnDuplicate::sum, rows
// alike are merged into the first of them, values added, keeping the first occurrences' order; with
// OnDuplicate::fail, the first row found alike with an earlier one. Rows are alike when every text
// is the same.
std::optional<std::size_t> mergeAlike(std::vector<std::string_view>& texts, std::vector<double>& values,
                                      std::size_t width, config::OnDuplicate onDuplicate) {
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(values.size());
  std::size_t kept = 0;
  std::string key;
  for (std::size_t r = 0; r < values.size(); ++r) {
    key.clear();
    for (std::size_t i = 0; i < width; ++i) {
      const std::string_view text = texts[r * width + i];
      const std::size_t size = text.size();
      key.append(reinterpret_cast<const char*>(&size), sizeof size);
      key += text;
    }
    auto [found, added] = seen.try_emplace(key, kept);
    if (!added) {
      if (onDuplicate == config::OnDuplicate::fail) return r;
      values[found->second] += values[r];
      continue;
    }
    if (kept != r) {
      std::copy_n(texts.begin() + static_cast<std::ptrdiff_t>(r * width), width,
                  texts.begin() + static_cast<std::ptrdiff_t>(kept * width));
      values[kept] = values[r];
    }
    ++kept;
  }
  texts.resize(kept * width);
  values.resize(kept);
  return std::nullopt;
}

// {owner="Ann Lee", status="New"}: as the exposition would print the label set, cut to a line.
std::string labelSetText(const config::MetricConfig& config, std::span<const std::string_view> texts) {
  std::string set = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) set += ", ";
    set += config.labels[i].name + "=\"";
    for (char c : texts[i]) {
      if (c == '\\' || c == '"') set += '\\';
      set += c;
    }
    set += '"';
  }
  return oneLine(set + "}", kMaxMessageBytes);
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
        return sfclient::soqlQueryRows(current, config_.query, projection_, followsPages(config_), done.rows,
                                       readsRefusals(config_));
      });
  return done;
}

QueryOutcome MetricQuery::publish(QueryRead& read, metrics::Sink<metrics::Sample>& sink) const {
  if (!read.result) {
    logMetricFailure(config_, read.result.error());
    return failed(failureReason(read.result.error()), fallbackReason(read.result.error()));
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
        return failed(std::string(kMalformedAnswer));
      }
  // Each row's label texts, renamed where its rename says so.
  const std::size_t width = rows.textsPerRow();
  std::vector<std::string_view> texts(rows.size() * width);
  std::vector<double> values(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    values[r] = rows.value(r);
    for (std::size_t i = 0; i < width; ++i) {
      std::string_view& text = texts[r * width + i];
      text = rows.text(r, i);
      const auto& rename = config_.labels[i].rename;
      if (rename.empty()) continue;
      if (const auto renamed = rename.find(text); renamed != rename.end()) text = renamed->second;
    }
  }
  std::size_t kept = rows.size();
  // Rows that print alike would make the whole exposition unusable: a metric of a file fails alone,
  // or adds them up; the built-in metrics leave it to the gathering, as they always have.
  if (config_.failureWording == config::FailureWording::namesMetric) {
    std::optional<std::size_t> duplicate = mergeAlike(texts, values, width, config_.onDuplicate);
    if (duplicate) {
      logRecord(LogLevel::error,
                logText("query for", config_.name, "failed: duplicate label set",
                        labelSetText(config_, std::span(texts).subspan(*duplicate * width, width))),
                {{"metric", config_.name}});
      return failed(std::string(kDuplicateLabels));
    }
    kept = values.size();
  }
  // The samples' labels are written into the store's blocks, which the samples share.
  metrics::LabelStore store;
  for (std::size_t r = 0; r < kept; ++r)
    sink.yield(
        metrics::newSample(store, desc_, type_, values[r], std::span(texts).subspan(r * width, width)));
  logPublished(config_, kept);
  return {true, rows.size()};
}

}  // namespace sfprom::salesforce
