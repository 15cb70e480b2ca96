// Samples: one value of one metric, with its labels.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "metrics/desc.h"

namespace sfprom::metrics {

struct Quantile {
  double quantile;
  double value;
};

// One value of one metric, without timestamp. labels holds the variable labels with their values
// and the constant pairs, all sorted by label name in byte order.
struct Sample {
  DescPtr desc;
  MetricType type = MetricType::untyped;
  double value = 0;                 // counter, gauge, untyped
  std::uint64_t count = 0;          // summary
  double sum = 0;                   // summary
  std::vector<Quantile> quantiles;  // summary, ascending quantile
  LabelSet labels;
  // The label values are known to be valid UTF-8, so the gathering need not look at them again.
  bool valuesValidUtf8 = false;
};

// A constant counter, gauge or untyped sample. Fails when the number of label values differs from
// the descriptor's variable labels or a value is not valid UTF-8.
[[nodiscard]] Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                                            std::vector<std::string> labelValues = {});
// The same without the checks, for a caller that guarantees them: exactly one value per variable
// label (checked only in debug builds). An invalid UTF-8 value still fails the gathering.
[[nodiscard]] Sample newSampleUnchecked(const DescPtr& desc, MetricType type, double value,
                                        std::vector<std::string> labelValues);
// The same for label values the caller has made valid UTF-8 itself (decoded answers are repaired
// first; checked only in debug builds): the gathering does not look at them again.
[[nodiscard]] Sample newSampleOfValidText(const DescPtr& desc, MetricType type, double value,
                                          std::vector<std::string> labelValues);
// The same for a collector yielding many samples: the labels are written into store, whose blocks
// the samples share.
[[nodiscard]] Sample newSampleOfValidText(LabelStore& store, const DescPtr& desc, MetricType type,
                                          double value, std::span<const std::string_view> labelValues);
// A constant summary sample (no variable labels).
[[nodiscard]] Sample newConstSummary(const DescPtr& desc, std::uint64_t count, double sum,
                                     std::vector<Quantile> quantiles);

}  // namespace sfprom::metrics
