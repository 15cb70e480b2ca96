// The probe endpoint of the multi-target pattern: one exporter, several named targets, each scraped
// as its own job target with GET <path>?<parameter>=<name>. Names only: a target is defined by the
// exporter's configuration, never by the request, so that whoever reaches the exporter cannot make
// it connect anywhere with its credentials.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "http/handler.h"
#include "metrics/registry.h"

namespace sfprom::scrape {

// Each target's registry, by name: what a probe of that target gathers.
using ProbeTargets = std::map<std::string, std::shared_ptr<const metrics::Registry>, std::less<>>;

// The targets probed now, replaced whole when the configuration is read again. A probe keeps the
// set it began with; a target replaced or removed is released once its last probe is done. Safe
// from any thread.
class ProbeTargetSet {
 public:
  [[nodiscard]] std::shared_ptr<const ProbeTargets> current() const { return targets_.load(); }
  void replace(std::shared_ptr<const ProbeTargets> targets) { targets_.store(std::move(targets)); }

 private:
  std::atomic<std::shared_ptr<const ProbeTargets>> targets_;
};

// Every request, whatever its method or body: with no target in targets, the router's 404 (an
// exporter without targets has no probe endpoint). Otherwise the query names the target: its
// parameter missing ("missing org" for parameter "org"), given twice ("repeated org") or naming no
// target ("unknown org \"x\"", quoted as quote.h quotes) is answered 400, "text/plain;
// charset=utf-8", that one line and a line feed, before anything is gathered. A named target's
// registry is served as the metrics handler serves its own (serveRegistry: the scrape deadline,
// negotiation, gzip), without counting it in the metrics handler's counters. With release, memory
// the probes freed goes back to the system once none has run for a second (IdleRelease).
//
// targets must outlive the handler, which may run on any number of threads at once.
[[nodiscard]] http::Handler newProbeHandler(std::string parameter, const ProbeTargetSet& targets,
                                            std::chrono::milliseconds defaultTimeout,
                                            std::function<void()> release = {});

}  // namespace sfprom::scrape
