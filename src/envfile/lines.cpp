#include "envfile/lines.h"

#include <string>

namespace sfprom::envfile {

Result<std::vector<std::string_view>> splitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // The limit applies to the raw line, before its carriage return goes.
    if (line.size() > kMaxLineBytes) {
      return fail(ErrorCode::invalidArgument, "line " + std::to_string(lines.size() + 1) +
                                                  " is longer than " + std::to_string(kMaxLineBytes) +
                                                  " bytes");
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return lines;
}

}  // namespace sfprom::envfile
