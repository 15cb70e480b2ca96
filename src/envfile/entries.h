// The entry table of an environment file: key to value, looked up in constant time whatever the
// number of keys. A later line with the same key replaces the earlier value.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sfprom::envfile {

// Hashes std::string and std::string_view alike, so a key is found from a view without a copy.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};

using Entries = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

}  // namespace sfprom::envfile
