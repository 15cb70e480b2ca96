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

// A sample of desc's labels in name order, the variable ones taking labelValues.
Sample withLabels(LabelStore& store, const DescPtr& desc, MetricType type, double value,
                  std::span<const std::string_view> labelValues) {
  assert(labelValues.size() == desc->variableLabels.size());
  Sample sample;
  sample.desc = desc;
  sample.type = type;
  sample.value = value;
  const std::size_t variable = labelValues.size();
  sample.labels = store.add(
      desc->labelOrder.size(),
      [&](std::size_t k) -> Label {
        const std::size_t i = desc->labelOrder[k];
        if (i < variable) return {desc->variableLabels[i], labelValues[i]};
        const LabelPair& constant = desc->constLabels[i - variable];
        return {constant.first, constant.second};
      },
      desc);
  return sample;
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

Sample newSampleOfValidText(LabelStore& store, const DescPtr& desc, MetricType type, double value,
                            std::span<const std::string_view> labelValues) {
#ifndef NDEBUG
  for (std::string_view v : labelValues) assert(isValidUtf8(v));
#endif
  Sample sample = withLabels(store, desc, type, value, labelValues);
  sample.valuesValidUtf8 = constValuesValid(*desc);
  return sample;
}

Sample newSampleUnchecked(const DescPtr& desc, MetricType type, double value,
                          std::vector<std::string> labelValues) {
  const std::vector<std::string_view> views(labelValues.begin(), labelValues.end());
  LabelStore store;
  return withLabels(store, desc, type, value, views);
}

Sample newConstSummary(const DescPtr& desc, std::uint64_t count, double sum,
                       std::vector<Quantile> quantiles) {
  Sample sample;
  sample.desc = desc;
  sample.type = MetricType::summary;
  sample.count = count;
  sample.sum = sum;
  sample.quantiles = std::move(quantiles);
  sample.labels = LabelSet(desc->constLabels);
  return sample;
}

}  // namespace sfprom::metrics
