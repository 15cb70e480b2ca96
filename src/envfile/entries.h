// The entry table of an environment file: key to value, in key order. A later line with the same key
// replaces the earlier value.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace sfprom::envfile {

using Entries = std::map<std::string, std::string, std::less<>>;

}  // namespace sfprom::envfile
