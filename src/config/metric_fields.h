// Whether a metric reads its samples from fields its query's answer can hold (see select_list.h),
// so that a misspelt field is refused when the file is read rather than turning every row's label
// into "<nil>" at the first scrape.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "config/metric_config.h"

namespace sfprom::config {

struct FieldProblem {
  // What the problem is to be shown at: the query, the value field, the labels, or one label's field.
  enum class Place { query, value, labels, label };
  Place place = Place::query;
  std::size_t label = 0;  // with Place::label: its index in the metric's labels
  std::string what;
};

// The first problem of metric, in this order:
//   - a SELECT COUNT() query whose value is not totalSize (it has no records to read a value from);
//   - value totalSize with labels (one sample, of the whole answer);
//   - a label whose field the query's records do not hold, in the order written;
//   - a value field they do not hold. valueWritten: whether the file names it; the default (expr0)
//     is held only to aggregate queries, a plain query's samples being 0 without one.
// Nothing when the query's SELECT list cannot be read: what is not understood is not refused.
[[nodiscard]] std::optional<FieldProblem> checkMetricFields(const MetricConfig& metric, bool valueWritten);

}  // namespace sfprom::config
