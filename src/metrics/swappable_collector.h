// A collector whose work can be handed to another while the process serves: what a configuration
// makes of the exporter, replaced when the configuration is reloaded, behind the one collector the
// registry knows.
//
// A collection that has begun keeps the collector it started with until it returns, so that a
// scrape never mixes two configurations; the one swapped out lives as long as a collection uses it.
//
// The registry checks a collector's descriptors when it is registered, not at every swap: a
// collector swapped in must have been checked beforehand against everything else registered (as
// registering the same collectors into a registry of their own does).
#pragma once

#include <memory>
#include <mutex>

#include "metrics/collector.h"

namespace sfprom::metrics {

// Safe to use from several threads at once.
class SwappableCollector final : public Collector {
 public:
  // initial: never null.
  explicit SwappableCollector(std::shared_ptr<const Collector> initial);

  // The collector in force.
  [[nodiscard]] std::shared_ptr<const Collector> current() const;
  // Puts next (never null) in force for the descriptions and collections that begin from now on.
  void swap(std::shared_ptr<const Collector> next);

  // The current collector's.
  void describe(Sink<DescPtr>& sink) const override;
  void collect(Sink<Sample>& sink, const Deadline& deadline) const override;
  [[nodiscard]] bool waits() const override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Collector> current_;
};

}  // namespace sfprom::metrics
