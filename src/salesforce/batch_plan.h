// How the queries due in a scrape are shared out among Composite requests.
#pragma once

#include <cstddef>
#include <vector>

namespace sfprom::salesforce {

// count queries (0 .. count-1, in order) in as few batches of at most perBatch as can hold them,
// their sizes differing by at most one, the larger first: 8 in batches of 5 gives 4 + 4, 11 gives
// 4 + 4 + 3. Each batch keeps the queries' order.
[[nodiscard]] std::vector<std::vector<std::size_t>> planBatches(std::size_t count, std::size_t perBatch);

}  // namespace sfprom::salesforce
