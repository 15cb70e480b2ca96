// The data model the registry gathers: descriptors, constant samples and the collector seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/error.h"

namespace sfprom::metrics {

enum class MetricType { counter, gauge, summary, untyped };

using LabelPair = std::pair<std::string, std::string>;  // name, value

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

struct Quantile {
  double quantile;
  double value;
};

// One value of one metric, without timestamp. labels holds the variable labels with their values
// and the constant pairs, all sorted by label name in byte order.
struct Sample {
  DescPtr desc;
  MetricType type = MetricType::untyped;
  double value = 0;               // counter, gauge, untyped
  std::uint64_t count = 0;        // summary
  double sum = 0;                 // summary
  std::vector<Quantile> quantiles;  // summary, ascending quantile
  std::vector<LabelPair> labels;
};

// A constant counter, gauge or untyped sample. Fails when the number of label values differs from
// the descriptor's variable labels or a value is not valid UTF-8.
[[nodiscard]] Result<Sample> newConstSample(const DescPtr& desc, MetricType type, double value,
                                           std::vector<std::string> labelValues = {});
// A constant summary sample (no variable labels).
[[nodiscard]] Sample newConstSummary(const DescPtr& desc, std::uint64_t count, double sum,
                                     std::vector<Quantile> quantiles);

// Where a collector yields what it has. yield may block until the reader has room.
template <class T>
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void yield(T item) = 0;
};

// Any source of metrics. Both operations may run on several threads at once and must return.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void Describe(Sink<DescPtr>& sink) const = 0;
  virtual void Collect(Sink<Sample>& sink) const = 0;
};

}  // namespace sfprom::metrics
