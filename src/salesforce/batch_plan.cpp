#include "salesforce/batch_plan.h"

namespace sfprom::salesforce {

std::vector<std::vector<std::size_t>> planBatches(std::size_t count, std::size_t perBatch) {
  std::vector<std::vector<std::size_t>> batches;
  if (count == 0 || perBatch == 0) return batches;
  const std::size_t batchCount = (count + perBatch - 1) / perBatch;
  std::size_t next = 0;
  for (std::size_t b = 0; b < batchCount; ++b) {
    const std::size_t size = count / batchCount + (b < count % batchCount ? 1 : 0);
    std::vector<std::size_t>& batch = batches.emplace_back();
    for (std::size_t i = 0; i < size; ++i) batch.push_back(next++);
  }
  return batches;
}

}  // namespace sfprom::salesforce
