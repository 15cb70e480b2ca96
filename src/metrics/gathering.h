// One gathering: every collector's collect on a worker thread of its own, all yielding into one
// bounded queue that the calling thread reads, checks and sorts.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "metrics/collector.h"
#include "metrics/family.h"

namespace sfprom::metrics {

// What a gathering gives: every family that received at least one sample, sorted by name in byte
// order, each with its samples sorted by label values; and the error, absent when all went well,
// the single error when there was one, otherwise "%d error(s) occurred:" followed by "\n* " and
// each error's text in the order met.
struct Gathered {
  std::vector<Family> families;
  std::optional<Error> error;
};

// How many samples the queue holds before collectors wait for the reader.
inline constexpr std::size_t kSampleQueueCapacity = 1000;

// Runs every collector's collect and returns when all have returned: the collectors that wait each
// on a thread of its own, at the same time, the others meanwhile on the calling thread. A collect
// that throws ends the process; one that never returns holds the caller forever.
// deadline is handed to every collector: the time the scrape may take, and whether its scraper has
// gone.
[[nodiscard]] Gathered gather(std::span<const std::shared_ptr<const Collector>> collectors,
                              const Deadline& deadline = {});

}  // namespace sfprom::metrics
