#include "envfile/export.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace sfprom::envfile {

namespace {

// Names of the environment as it is now: each entry's text before its first "=".
std::unordered_set<std::string_view> presentNames() {
  std::unordered_set<std::string_view> names;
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

// What environ points into once entries are added: kept for the life of the process, as the C
// library keeps what setenv allocates (a reader may hold any string or the array itself).
struct EnvironmentStore {
  std::deque<std::unique_ptr<char[]>> texts;
  std::deque<std::vector<char*>> arrays;
};

EnvironmentStore& store() {
  static EnvironmentStore* const kept = new EnvironmentStore;  // never destroyed: environ outlives main
  return *kept;
}

char* keptText(std::string_view key, std::string_view value) {
  auto text = std::make_unique<char[]>(key.size() + value.size() + 2);
  std::memcpy(text.get(), key.data(), key.size());
  text[key.size()] = '=';
  std::memcpy(text.get() + key.size() + 1, value.data(), value.size());
  text[key.size() + value.size() + 1] = '\0';
  return store().texts.emplace_back(std::move(text)).get();
}

}  // namespace

// setenv searches and then grows the whole environment on every call, which makes a file of many
// keys cost the square of their number; the new environment is built here in one pass instead.
void exportEntries(const Entries& entries) {
  const std::unordered_set<std::string_view> present = presentNames();
  std::vector<char*> next;
  for (char** entry = environ; entry && *entry; ++entry) next.push_back(*entry);
  const std::size_t before = next.size();
  for (const auto& [key, value] : entries)
    if (!present.contains(key) && settable(key, value)) next.push_back(keptText(key, value));
  if (next.size() == before) return;
  next.push_back(nullptr);
  environ = store().arrays.emplace_back(std::move(next)).data();
}

}  // namespace sfprom::envfile
