// One gathering: every collector's collect, the ones that wait on the network at the same time, all
// yielding into one builder that checks and sorts what they give.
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

// Runs every collector's collect and returns when all have returned: when several collectors wait,
// each of them on a thread of its own, at the same time, the others meanwhile on the calling thread;
// otherwise all on the calling thread, the one that waits last. Either way the samples of the
// collectors that do not wait arrive first. A collect
// that throws ends the process; one that never returns holds the caller forever.
// deadline is handed to every collector: the time the scrape may take, and whether its scraper has
// gone.
[[nodiscard]] Gathered gather(std::span<const std::shared_ptr<const Collector>> collectors,
                              const Deadline& deadline = {});

}  // namespace sfprom::metrics
