// The .env parser over arbitrary bytes: whatever a file holds, parsing ends with entries or an error,
// within the bounds on lines and expanded values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "envfile/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)sfprom::envfile::parseEnvFile(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
