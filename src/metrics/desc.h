// Descriptors: what a metric is called, what it means and which labels its samples carry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metrics/label_set.h"

namespace sfprom::metrics {

enum class MetricType { counter, gauge, untyped };

// Describes one metric. Immutable once built; shared read-only by any number of threads.
struct Desc {
  std::string name;
  std::string help;
  std::vector<std::string> variableLabels;  // the labels each sample supplies, in this order
  std::vector<LabelPair> constLabels;       // sorted by name
  // Every label in name order, as a position: p below variableLabels.size() is variable label p,
  // any other p is constant label p - variableLabels.size(). Set by newDesc, so that samples are
  // built in order without sorting.
  std::vector<std::size_t> labelOrder;
};

using DescPtr = std::shared_ptr<const Desc>;

// Builds a descriptor; the constant labels are sorted by name.
DescPtr newDesc(std::string name, std::string help, std::vector<std::string> variableLabels,
                std::vector<LabelPair> constLabels = {});

}  // namespace sfprom::metrics
