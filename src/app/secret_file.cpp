#include "app/secret_file.h"

#include "base/file.h"

namespace sfprom::app {

namespace {

// Far more than any password, token or consumer secret, and little enough to refuse a wrong path.
constexpr std::size_t kMostBytes = 64 * 1024;

}  // namespace

Result<std::string> readSecretFile(const std::string& path) {
  Result<std::string> content = readRegularFile(path, kMostBytes);
  if (content && content->ends_with('\n')) content->pop_back();
  return content;
}

}  // namespace sfprom::app
