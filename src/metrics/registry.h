// The registry: the collectors of the process, gathered afresh at every scrape.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "metrics/collector.h"
#include "metrics/gathering.h"
#include "value/error.h"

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
  [[nodiscard]] Status Register(std::shared_ptr<const Collector> collector);

  using Gathered = metrics::Gathered;
  // Lists the collectors under the read lock, then gathers them (see gather()). Safe to call from
  // several threads at once.
  [[nodiscard]] Gathered Gather() const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::shared_ptr<const Collector>> collectors_;
  std::unordered_set<std::string> identities_;                     // name and constant label values
  std::unordered_map<std::string, std::string> dimensionsByName_;  // help text and label names
};

// The process-wide registry. Created on first use, and then already holding the process and the
// run-time collectors; never destroyed, so that scrapes still running at exit find it intact.
Registry& defaultRegistry();

// Registers each collector in order; at the first error writes its text and a line feed to standard
// error and ends the process with exit status 2.
void mustRegister(Registry& registry, std::vector<std::shared_ptr<const Collector>> collectors);

}  // namespace sfprom::metrics
