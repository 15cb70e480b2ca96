#include "salesforce/query_failures.h"

namespace sfprom::salesforce {

void QueryFailures::count(std::size_t metric, const std::string& reason, const std::string& fallback) {
  std::lock_guard lock(mutex_);
  auto& counts = reasons_.at(metric);
  auto add = [&](const std::string& name) {
    for (auto& [known, failures] : counts)
      if (known == name) {
        ++failures;
        return true;
      }
    return false;
  };
  if (add(reason)) return;
  if (counts.size() < kMaxReasonsPerMetric) {
    counts.emplace_back(reason, 1);
    return;
  }
  if (!add(fallback)) counts.emplace_back(fallback, 1);
}

void QueryFailures::carryOver(std::size_t metric, const QueryFailures& from, std::size_t fromMetric) {
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  {
    std::lock_guard lock(from.mutex_);
    counts = from.reasons_.at(fromMetric);
  }
  std::lock_guard lock(mutex_);
  reasons_.at(metric) = std::move(counts);
}

std::vector<QueryFailures::Count> QueryFailures::counts() const {
  std::lock_guard lock(mutex_);
  std::vector<Count> all;
  for (std::size_t metric = 0; metric < reasons_.size(); ++metric)
    for (const auto& [reason, failures] : reasons_[metric]) all.push_back({metric, reason, failures});
  return all;
}

}  // namespace sfprom::salesforce
