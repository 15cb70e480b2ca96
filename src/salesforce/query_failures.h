// The failures of each configured metric's query since the process started, by reason
// (failure_account.h), for sfprom_query_failures_total{metric, reason}. The reasons an org names
// are of a bounded form but not a bounded number: past kMaxReasonsPerMetric distinct reasons of one
// metric, its further ones are counted under their fallback (http_<status> and the like).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sfprom::salesforce {

inline constexpr std::size_t kMaxReasonsPerMetric = 16;

class QueryFailures {
 public:
  struct Count {
    std::size_t metric;  // index in the configuration
    std::string reason;
    std::uint64_t failures;
  };

  explicit QueryFailures(std::size_t metrics) : reasons_(metrics) {}

  // One failure of metric's query: under reason, or under fallback when the metric has
  // kMaxReasonsPerMetric others already.
  void count(std::size_t metric, const std::string& reason, const std::string& fallback);
  // metric's counts taken over from another metric's (the same metric's under an earlier
  // configuration): a counter goes on from where it was.
  void carryOver(std::size_t metric, const QueryFailures& from, std::size_t fromMetric);
  // Every count so far, by metric in configuration order, then by first occurrence.
  [[nodiscard]] std::vector<Count> counts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<std::pair<std::string, std::uint64_t>>> reasons_;  // per metric
};

}  // namespace sfprom::salesforce
