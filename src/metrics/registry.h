// The registry: the collectors of the process, gathered afresh at every scrape.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "metrics/collector.h"
#include "metrics/gathering.h"

namespace sfprom::metrics {

// Registration happens at start, gathering at every scrape; gathering only reads the list of
// collectors, so scrapes never wait for one another here.
class Registry {
 public:
  // Registers collector. Fails when the collector is registered already; when one of its
  // descriptors is invalid (metric name, a label name, a constant label value that is not UTF-8, a
  // label name given twice); when a descriptor has the identity (name and constant label values) of
  // one registered before; or when a descriptor shares its name with another, registered or of this
  // collector, but not its help text and label names. Nothing is registered on failure. A collector
  // that describes nothing is registered without checks. Takes the write lock.
  [[nodiscard]] Status add(std::shared_ptr<const Collector> collector);

  // Lists the collectors under the read lock, then gathers them (see gather()). Safe to call from
  // several threads at once.
  [[nodiscard]] Gathered gather(const Deadline& deadline = {}) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::unordered_set<std::string> identities_;                     // name and constant label values
  std::unordered_map<std::string, std::string> dimensionsByName_;  // help text and label names
};

// Adds each collector in order and stops at the first failure, which it returns; the collectors
// before it stay registered.
[[nodiscard]] Status addAll(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors);

}  // namespace sfprom::metrics
