#include "metrics/sample.h"

#include <cassert>

#include "base/utf8.h"

namespace sfprom::metrics {

Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                              std::vector<std::string> labelValues) {
  if (labelValues.size() != desc->variableLabels.size())
    return fail(ErrorCode::invalidArgument,
                "inconsistent label cardinality: expected " + std::to_string(desc->variableLabels.size()) +
                    " label values but got " + std::to_string(labelValues.size()));
  for (const auto& v : labelValues)
    if (!isValidUtf8(v))
      return fail(ErrorCode::invalidArgument, "label value \"" + v + "\" is not valid UTF-8");
  const std::vector<std::string_view> views(labelValues.begin(), labelValues.end());
  LabelStore store;
  return newSample(store, desc, type, value, views);
}

Sample newSample(LabelStore& store, const DescPtr& desc, MetricType type, double value,
                 std::span<const std::string_view> labelValues) {
  assert(labelValues.size() == desc->variableLabels.size());
  const std::size_t variable = labelValues.size();
  // In name order, the variable labels taking labelValues.
  LabelSet labels = store.add(desc->labelOrder.size(), [&](std::size_t k) -> Label {
    const std::size_t i = desc->labelOrder[k];
    if (i < variable) return {desc->variableLabels[i], labelValues[i]};
    const LabelPair& constant = desc->constLabels[i - variable];
    return {constant.first, constant.second};
  });
  return Sample{desc, type, value, std::move(labels)};
}

}  // namespace sfprom::metrics
