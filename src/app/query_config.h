// Which queries and metrics the exporter serves: those of the configuration file, or the built-in
// ones when none is named.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/metric_config.h"

namespace sfprom::app {

// The file at path, or the built-in configuration when path is empty. The error reads
// "configuration error: <path>:<line>:<column>: <problem>".
[[nodiscard]] Result<config::QueryConfig> loadQueryConfig(std::string_view path);

}  // namespace sfprom::app
