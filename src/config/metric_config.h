// The metrics sfprom publishes from Salesforce: for each, the SOQL query that feeds it and how a row
// of the answer becomes a sample. Built at start (from a file or the built-in configuration), again
// at each reload of the file, and read-only after.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/limits_config.h"
#include "config/org_config.h"

namespace sfprom::config {

enum class MetricKind { gauge, counter, untyped };

// The column under which Salesforce returns the first unnamed aggregate, such as COUNT(Id).
inline constexpr std::string_view kDefaultValueField = "expr0";

// The value field that publishes the answer's own totalSize, rather than a field of its records, as
// the metric's one sample: the count of a SELECT COUNT() query, which answers with no records.
inline constexpr std::string_view kTotalSizeValue = "totalSize";

// Hashes texts of any string type alike, so that a map keyed by strings is searched with a view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Exact label texts and what each is shown as.
using Renames = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct LabelConfig {
  std::string name;   // the label's name
  std::string field;  // dotted path into the returned record: "Status", "Owner.Name"
  // Exact label texts shown as others, e.g. a record-type id shown by its name.
  Renames rename;

  bool operator==(const LabelConfig&) const = default;
};

// How a failed query is logged. Metrics from a file name themselves; the two built-in metrics keep
// the wording they have always had.
enum class FailureWording { namesMetric, quotedError, plainError };

// What becomes of records whose labels print alike (the same texts after renames): the metric fails
// for that scrape, or their values are added into one sample.
enum class OnDuplicate { fail, sum };

// Where something was written in a configuration file, counted from 1; line 0: not in a file.
struct FilePosition {
  int line = 0;
  int column = 0;

  // Where a metric is written does not change what it is: a metric moved in the file is the same
  // metric to a reload, which keeps its cached samples.
  friend bool operator==(const FilePosition&, const FilePosition&) { return true; }
};

struct MetricConfig {
  std::string name;
  std::string help;
  MetricKind kind = MetricKind::gauge;
  std::string query;
  std::string valueField = std::string(kDefaultValueField);  // a missing or non-numeric value gives 0
  std::vector<LabelConfig> labels;                           // in the order written
  bool paginate = false;  // follow nextRecordsUrl until done, all pages becoming samples
  FailureWording failureWording = FailureWording::namesMetric;
  // How long a collection's samples serve later scrapes before the query runs again; 0: every scrape.
  std::chrono::milliseconds interval{0};
  OnDuplicate onDuplicate = OnDuplicate::fail;
  // Where the file writes the query, so that what the org says of it can point there.
  FilePosition queryAt{};

  // Equal configurations make the same samples, which a reloaded configuration may therefore keep.
  bool operator==(const MetricConfig&) const = default;
};

// How the queries due in one scrape reach the org.
enum class Batching {
  none,       // one GET of the query resource per query and page, one after the other
  composite,  // Composite requests of up to five queries each, sent at once: one API call each
};

// Whether the metric is the one sample of its answer's totalSize (first page's, pages not followed).
[[nodiscard]] inline bool publishesTotalSize(const MetricConfig& metric) {
  return metric.valueField == kTotalSizeValue;
}

struct QueryConfig {
  std::vector<MetricConfig> metrics;  // never empty; queries run in this order
  Batching batching = Batching::none;
  std::optional<LimitsConfig> limits;
  std::vector<OrgConfig> orgs;  // the orgs probed by name; none: no probes

  bool operator==(const QueryConfig&) const = default;
};

}  // namespace sfprom::config
