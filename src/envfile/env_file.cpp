#include "envfile/env_file.h"

#include <limits>
#include <string>

#include "base/file.h"
#include "envfile/export.h"
#include "envfile/parser.h"

namespace sfprom::envfile {

namespace {
// Far more than any list of settings; a file linked to a device that never ends is refused.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
}  // namespace

Status loadEnvFile(const std::filesystem::path& path) {
  // The whole file: no line is looked at until every byte is in.
  Result<std::string> bytes = readRegularFile(path, kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  Result<envfile::Entries> entries = envfile::parseEnvFile(*bytes);
  if (!entries) return std::unexpected(entries.error());
  envfile::exportEntries(*entries);
  return {};
}

Status loadEnvFile() { return loadEnvFile(".env"); }

}  // namespace sfprom::envfile
