// The configuration file loader over arbitrary YAML text: a configuration or one error line that
// names the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sfprom::Result<sfprom::config::QueryConfig> config =
      sfprom::config::parseConfig(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.yml");
  if (!config && !config.error().message.starts_with("fuzz.yml")) std::abort();
  return 0;
}
