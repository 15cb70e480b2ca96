#include "metrics/sample.h"

#include <cassert>

#include "base/utf8.h"

namespace sfprom::metrics {

namespace {

// A descriptor's constant label values are checked when it is registered, but a collector may yield
// samples of one it never described.
bool constValuesValid(const Desc& desc) {
  for (const auto& pair : desc.constLabels)
    if (!isValidUtf8(pair.second)) return false;
  return true;
}

}  // namespace

Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                              std::vector<std::string> labelValues) {
  if (labelValues.size() != desc->variableLabels.size())
    return fail(ErrorCode::invalidArgument,
                "inconsistent label cardinality: expected " + std::to_string(desc->variableLabels.size()) +
                    " label values but got " + std::to_string(labelValues.size()));
  for (const auto& v : labelValues)
    if (!isValidUtf8(v))
      return fail(ErrorCode::invalidArgument, "label value \"" + v + "\" is not valid UTF-8");

  Sample sample = newSampleUnchecked(desc, type, value, std::move(labelValues));
  sample.valuesValidUtf8 = constValuesValid(*desc);
  return sample;
}

Sample newSampleOfValidText(const DescPtr& desc, MetricType type, double value,
                            std::vector<std::string> labelValues) {
#ifndef NDEBUG
  for (const std::string& v : labelValues) assert(isValidUtf8(v));
#endif
  Sample sample = newSampleUnchecked(desc, type, value, std::move(labelValues));
  sample.valuesValidUtf8 = constValuesValid(*desc);
  return sample;
}

Sample newSampleUnchecked(const DescPtr& desc, MetricType type, double value,
                          std::vector<std::string> labelValues) {
  assert(labelValues.size() == desc->variableLabels.size());
  Sample sample;
  sample.desc = desc;
  sample.type = type;
  sample.value = value;
  const std::size_t variable = labelValues.size();
  sample.labels.reserve(desc->labelOrder.size());
  for (std::size_t i : desc->labelOrder) {
    if (i < variable)
      sample.labels.emplace_back(desc->variableLabels[i], std::move(labelValues[i]));
    else
      sample.labels.push_back(desc->constLabels[i - variable]);
  }
  return sample;
}

Sample newConstSummary(const DescPtr& desc, std::uint64_t count, double sum,
                       std::vector<Quantile> quantiles) {
  Sample sample;
  sample.desc = desc;
  sample.type = MetricType::summary;
  sample.count = count;
  sample.sum = sum;
  sample.quantiles = std::move(quantiles);
  sample.labels = desc->constLabels;
  return sample;
}

}  // namespace sfprom::metrics
