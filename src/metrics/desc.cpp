#include "metrics/desc.h"

#include <algorithm>

namespace sfprom::metrics {

namespace {
void sortByName(std::vector<LabelPair>& labels) {
  std::sort(labels.begin(), labels.end(),
            [](const LabelPair& a, const LabelPair& b) { return a.first < b.first; });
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
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return nameAt(a) < nameAt(b); });
  return std::make_shared<const Desc>(Desc{std::move(name), std::move(help), std::move(variableLabels),
                                           std::move(constLabels), std::move(order)});
}

}  // namespace sfprom::metrics
