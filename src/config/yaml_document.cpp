#include "config/yaml_document.h"

#include "base/file.h"

namespace sfprom::config {

std::string yamlPosition(std::string_view name, const YAML::Mark& mark) {
  if (mark.is_null()) return std::string(name);
  return std::string(name) + ":" + std::to_string(mark.line + 1) + ":" + std::to_string(mark.column + 1);
}

Result<std::string> readYamlFile(const std::filesystem::path& path) {
  Result<std::string> text = readWholeFile(path, kMaxYamlFileBytes);
  if (!text) return fail(ErrorCode::invalidArgument, text.error().message);
  return text;
}

}  // namespace sfprom::config
