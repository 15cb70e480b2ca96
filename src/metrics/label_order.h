// The order of a family's samples: by the number of labels, then by label values compared pair by
// pair as byte strings (a value that is a prefix of another comes first), and samples of equal
// values in the order they arrived. It stays reproducible even for samples of one name whose label
// names differ.
#pragma once

#include <cstdint>
#include <vector>

#include "metrics/label_set.h"
#include "metrics/sample.h"

namespace sfprom::metrics {

// The positions of samples in that order; arrivals[i] is when samples[i] arrived.
[[nodiscard]] std::vector<std::uint32_t> orderByLabelValues(const std::vector<Sample>& samples,
                                                            const std::vector<std::uint64_t>& arrivals);

// Whether a and b hold as many labels with equal values (their names aside).
[[nodiscard]] bool sameLabelValues(const LabelSet& a, const LabelSet& b);

}  // namespace sfprom::metrics
