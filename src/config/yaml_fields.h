// The values a configuration file's fields hold, each read or refused where it stands: every
// function throws YamlProblem (yaml_document.h) at the node it cannot take.
#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <string>
#include <string_view>

#include "config/limits_config.h"

namespace sfprom::config {

// text between double quotes, as the messages name keys and values.
[[nodiscard]] std::string inQuotes(std::string_view text);

// A mapping's key, which must be text.
[[nodiscard]] std::string yamlKey(const YAML::Node& key);
// A scalar, named name in the refusal.
[[nodiscard]] std::string yamlText(const YAML::Node& node, std::string_view name);
// A scalar that is not empty.
[[nodiscard]] std::string yamlNonEmptyText(const YAML::Node& node, std::string_view name);
// true or false.
[[nodiscard]] bool yamlFlag(const YAML::Node& node, std::string_view name);
// A duration (duration.h).
[[nodiscard]] std::chrono::milliseconds yamlDuration(const YAML::Node& node, std::string_view name);
// "limits": null (the defaults) or a mapping of interval and names.
[[nodiscard]] LimitsConfig yamlLimits(const YAML::Node& node);

}  // namespace sfprom::config
