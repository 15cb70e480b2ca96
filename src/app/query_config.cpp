#include "app/query_config.h"

#include <filesystem>

#include "config/builtin_config.h"
#include "config/config_file.h"

namespace sfprom::app {

Result<config::QueryConfig> loadQueryConfig(std::string_view path) {
  if (path.empty()) return config::builtinConfig();
  Result<config::QueryConfig> loaded = config::loadConfigFile(std::filesystem::path(path));
  if (!loaded) return fail(loaded.error().code, "configuration error: " + loaded.error().message);
  return loaded;
}

}  // namespace sfprom::app
