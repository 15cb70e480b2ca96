#include "config/yaml_position.h"

namespace sfprom::config {

std::string yamlPosition(std::string_view name, const YAML::Mark& mark) {
  if (mark.is_null()) return std::string(name);
  return std::string(name) + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
}

}  // namespace sfprom::config
