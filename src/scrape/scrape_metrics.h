// The two metrics the metrics handler keeps about itself: scrapes served, by HTTP status, and
// scrapes being served now. Both are updated without locks from any number of threads.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "metrics/collector.h"

namespace sfprom::scrape {

// Counter "metrics_handler_requests_total" with the label "code". Codes 200, 500 and 503 are
// exposed from the start, at 0; any other code from 0 to 999 once it has been counted.
class ScrapeCounter final : public metrics::Collector {
 public:
  ScrapeCounter();

  // Counts one scrape answered with status; a status outside 0 to 999 is not counted.
  void count(int status);

  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const override;

 private:
  static constexpr int kCodes = 1000;
  metrics::DescPtr desc_;
  std::array<std::atomic<std::uint64_t>, kCodes> counts_{};
  std::array<std::atomic<bool>, kCodes> shown_{};
};

// Gauge "metrics_handler_requests_in_flight", without labels.
class InFlightGauge final : public metrics::Collector {
 public:
  InFlightGauge();

  void increment() { value_.fetch_add(1); }
  void decrement() { value_.fetch_sub(1); }

  void describe(metrics::Sink<metrics::DescPtr>& sink) const override;
  void collect(metrics::Sink<metrics::Sample>& sink, const Deadline& deadline) const override;

 private:
  metrics::DescPtr desc_;
  std::atomic<std::int64_t> value_{0};
};

}  // namespace sfprom::scrape
