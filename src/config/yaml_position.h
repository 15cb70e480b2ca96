// Where in a YAML file a problem is, for error messages: "<name>:<line>:<column>", counted from 1,
// or the name alone where the parser gives no position.
#pragma once

#include <yaml-cpp/mark.h>

#include <string>
#include <string_view>

namespace sfprom::config {

[[nodiscard]] std::string yamlPosition(std::string_view name, const YAML::Mark& mark);

}  // namespace sfprom::config
