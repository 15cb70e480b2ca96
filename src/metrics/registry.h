// The registry: the collectors of the process, gathered afresh at every scrape.
#pragma once

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "metrics/collector.h"
#include "metrics/family.h"
#include "value/error.h"

namespace sfprom::metrics {

class Registry {
 public:
  // Registers collector: fails when one of its descriptors is invalid or clashes with one already
  // registered, or when the collector itself is registered already. Takes the write lock.
  [[nodiscard]] Status Register(std::shared_ptr<const Collector> collector);

  // Runs every collector's Collect, each on a thread of its own, and checks and sorts what they
  // yield. Gives every family that received a sample, sorted by name, and the error (absent when
  // all went well; "%d error(s) occurred:" and one "\n* text" per error when there were several).
  // Safe to call from several threads at once.
  struct Gathered {
    std::vector<Family> families;
    std::optional<Error> error;
  };
  [[nodiscard]] Gathered Gather() const;

 private:
  mutable std::shared_mutex mutex_;
  // ... implementation state
};

// The process-wide registry. It exists, holding the process and run-time collectors, before any of
// the program's own start-up runs.
Registry& defaultRegistry();

// Registers each collector in order; at the first error writes its text to standard error and ends
// the process with exit status 2.
void mustRegister(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors);

}  // namespace sfprom::metrics
