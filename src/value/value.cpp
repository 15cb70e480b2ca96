#include "value/value.h"

namespace sfprom {

const Value& lookup(const ValueMap& map, std::string_view key) {
  static const Value null;
  auto it = map.find(key);
  return it == map.end() ? null : it->second;
}

}  // namespace sfprom
