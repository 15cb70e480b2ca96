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
  std::vector<std::size_t> order(variableLabels.size() + constLabels.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto nameAt = [&](std::size_t i) -> const std::string& {
    return i < variableLabels.size() ? variableLabels[i] : constLabels[i - variableLabels.size()].first;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return nameAt(a) < nameAt(b); });
  return std::make_shared<const Desc>(Desc{std::move(name), std::move(help), std::move(variableLabels),
                                           std::move(constLabels), std::move(order)});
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
