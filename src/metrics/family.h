// A metric family: the unit of exposition, existing only within one gathering.
#pragma once

#include <string>
#include <vector>

#include "metrics/collector.h"

namespace sfprom::metrics {

struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::untyped;
  std::vector<Sample> samples;  // sorted by label values, pair by pair in label-name order
};

}  // namespace sfprom::metrics
