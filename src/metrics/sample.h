// Samples: one value of one metric, with its labels.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrics/desc.h"

namespace sfprom::metrics {

// One value of one metric, without timestamp. labels holds the variable labels with their values
// and the constant pairs, all sorted by label name in byte order.
struct Sample {
  DescPtr desc;
  MetricType type = MetricType::untyped;
  double value = 0;
  LabelSet labels;
};

// A constant sample. Fails when the number of label values differs from the descriptor's variable
// labels or a value is not valid UTF-8.
[[nodiscard]] Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                                            std::vector<std::string> labelValues = {});
// The same for a collector yielding many samples: the labels are written into store, whose blocks
// the samples share. Exactly one value per variable label (checked only in debug builds); the
// gathering checks the values as it checks every sample's.
[[nodiscard]] Sample newSample(LabelStore& store, const DescPtr& desc, MetricType type, double value,
                               std::span<const std::string_view> labelValues);

}  // namespace sfprom::metrics
