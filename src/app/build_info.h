// Which sfprom this is: the version of the sources and the commit they were built from.
#pragma once

#include <memory>
#include <string_view>

#include "metrics/collector.h"

namespace sfprom::app {

// "1.1.0"
[[nodiscard]] std::string_view version();
// The full commit id, or "unknown" for a build outside git.
[[nodiscard]] std::string_view revision();

// Yields sfprom_build_info{version="...",revision="..."} 1.
[[nodiscard]] std::shared_ptr<const metrics::Collector> newBuildInfoCollector();

}  // namespace sfprom::app
