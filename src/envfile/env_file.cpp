#include "envfile/env_file.h"

#include <limits>
#include <string>

#include "base/file.h"
#include "envfile/export.h"
#include "envfile/parser.h"

namespace sfprom::envfile {

Status loadEnvFile(const std::filesystem::path& path) {
  // The whole file: no line is looked at until every byte is in.
  Result<std::string> bytes = readWholeFile(path, std::numeric_limits<std::size_t>::max());
  if (!bytes) return std::unexpected(bytes.error());
  Result<envfile::Entries> entries = envfile::parseEnvFile(*bytes);
  if (!entries) return std::unexpected(entries.error());
  envfile::exportEntries(*entries);
  return {};
}

Status loadEnvFile() { return loadEnvFile(".env"); }

}  // namespace sfprom::envfile
