// What the exporter registers beside the standard collectors, in the order the start registers it,
// so that a check of a configuration (--check-config, a reload) registers exactly what the start
// would: a name the configuration shares with the exporter's own metrics is found before anything
// is served with it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"
#include "http/handler.h"
#include "metrics/collector.h"
#include "metrics/registry.h"
#include "scrape/idle_release.h"

namespace sfprom::app {

struct ServedCollectors {
  std::shared_ptr<const metrics::Collector> configured{};  // the Salesforce side (configured.h)
  bool selfMetrics = false;                                // adds sfprom_build_info
  // With self-metrics and a configuration file: how its loads went (reload_status.h); else null.
  std::shared_ptr<const metrics::Collector> reloadStatus{};
};

// Registers collectors into registry, then builds the metrics handler, which registers its own
// metrics; fails at the first registration that does, with its error.
[[nodiscard]] Result<http::Handler> registerServed(
    metrics::Registry& registry, const ServedCollectors& collectors,
    std::chrono::milliseconds scrapeTimeout = std::chrono::seconds(120),
    std::function<void()> release = scrape::IdleRelease::trimHeap);

// Registers the standard collectors (process, run time) and collectors into a registry of their own,
// as the start would.
[[nodiscard]] Status checkRegistration(const ServedCollectors& collectors);

}  // namespace sfprom::app
