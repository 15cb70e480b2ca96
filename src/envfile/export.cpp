#include "envfile/export.h"

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

extern char** environ;

namespace sfprom::envfile {

namespace {

// Names of the environment as it is now: each entry's text before its first "=".
std::set<std::string, std::less<>> presentNames() {
  std::set<std::string, std::less<>> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    names.emplace(text.substr(0, text.find('=')));
  }
  return names;
}

bool settable(std::string_view key, std::string_view value) {
  return !key.empty() && key.find('=') == key.npos && key.find('\0') == key.npos &&
         value.find('\0') == value.npos;
}

}  // namespace

void exportEntries(const Entries& entries) {
  const std::set<std::string, std::less<>> present = presentNames();
  for (const auto& [key, value] : entries) {
    if (present.contains(key) || !settable(key, value)) continue;
    // A refusal by the C library (out of memory) is as silent as the skips above.
    (void)::setenv(key.c_str(), value.c_str(), 1);
  }
}

}  // namespace sfprom::envfile
