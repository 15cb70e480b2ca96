#include "config/yaml_fields.h"

#include <optional>

#include "config/duration.h"
#include "config/yaml_document.h"

namespace sfprom::config {

std::string inQuotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string yamlKey(const YAML::Node& key) {
  if (!key.IsScalar()) refuseNode(key, "a key must be text");
  return key.Scalar();
}

std::string yamlText(const YAML::Node& node, std::string_view name) {
  if (!node.IsScalar()) refuseNode(node, inQuotes(name) + " must be text");
  return node.Scalar();
}

std::string yamlNonEmptyText(const YAML::Node& node, std::string_view name) {
  std::string value = yamlText(node, name);
  if (value.empty()) refuseNode(node, inQuotes(name) + " is empty");
  return value;
}

bool yamlFlag(const YAML::Node& node, std::string_view name) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value))
    refuseNode(node, inQuotes(name) + " must be true or false");
  return value;
}

std::chrono::milliseconds yamlDuration(const YAML::Node& node, std::string_view name) {
  std::optional<std::chrono::milliseconds> parsed = parseDuration(yamlText(node, name));
  if (!parsed)
    refuseNode(node,
               inQuotes(name) + " must be a duration such as 30s, 5m, 1h30m or 0 (units ms, s, m, h, d)");
  return *parsed;
}

LimitsConfig yamlLimits(const YAML::Node& node) {
  LimitsConfig limits;
  if (node.IsNull()) return limits;
  if (!node.IsMap()) refuseNode(node, "\"limits\" must be a mapping of interval and names");
  for (const auto& entry : node) {
    std::string key = yamlKey(entry.first);
    if (key == "interval") {
      limits.interval = yamlDuration(entry.second, key);
    } else if (key == "names") {
      if (!entry.second.IsSequence()) refuseNode(entry.second, "\"names\" must be a list of limit names");
      for (const YAML::Node& name : entry.second)
        limits.names.push_back(yamlNonEmptyText(name, "limit name"));
    } else {
      refuseNode(entry.first, "unknown key " + inQuotes(key) + " (limits have interval, names)");
    }
  }
  return limits;
}

}  // namespace sfprom::config
