// The name rules of the Prometheus data model. Names that break them would make an exposition that
// no scraper can parse, so descriptors are checked at registration and samples at gathering.
#pragma once

#include <string_view>

#include "metrics/collector.h"

namespace sfprom::metrics {

// [a-zA-Z_:][a-zA-Z0-9_:]*
[[nodiscard]] bool isValidMetricName(std::string_view name);

// [a-zA-Z_][a-zA-Z0-9_]*, and not beginning with "__", which the data model reserves for itself.
[[nodiscard]] bool isValidLabelName(std::string_view name);

// The word for a metric type in the text exposition and in messages: "counter", "gauge" or
// "untyped".
[[nodiscard]] std::string_view typeName(MetricType type);

}  // namespace sfprom::metrics
