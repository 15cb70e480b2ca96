#include "metrics/collector.h"

#include <algorithm>

#include "metrics/utf8.h"

namespace sfprom::metrics {

namespace {
void sortByName(std::vector<LabelPair>& labels) {
  std::sort(labels.begin(), labels.end(), [](const LabelPair& a, const LabelPair& b) { return a.first < b.first; });
}
}  // namespace

DescPtr newDesc(std::string name, std::string help, std::vector<std::string> variableLabels,
                std::vector<LabelPair> constLabels) {
  sortByName(constLabels);
  return std::make_shared<const Desc>(
      Desc{std::move(name), std::move(help), std::move(variableLabels), std::move(constLabels)});
}

Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                              std::vector<std::string> labelValues) {
  if (labelValues.size() != desc->variableLabels.size())
    return fail("inconsistent label cardinality: expected " + std::to_string(desc->variableLabels.size()) +
                " label values but got " + std::to_string(labelValues.size()));
  for (const auto& v : labelValues)
    if (!isValidUtf8(v)) return fail("label value \"" + v + "\" is not valid UTF-8");

  Sample sample;
  sample.desc = desc;
  sample.type = type;
  sample.value = value;
  sample.labels.reserve(labelValues.size() + desc->constLabels.size());
  for (size_t i = 0; i < labelValues.size(); ++i)
    sample.labels.emplace_back(desc->variableLabels[i], std::move(labelValues[i]));
  sample.labels.insert(sample.labels.end(), desc->constLabels.begin(), desc->constLabels.end());
  sortByName(sample.labels);
  return sample;
}

Sample newConstSummary(const DescPtr& desc, std::uint64_t count, double sum, std::vector<Quantile> quantiles) {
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
