// What a whole decoded row shows at a dotted field path ("Owner.Name"), the way a projection of the
// same record must show it: the field's text through valueText, "<nil>" when a step is missing.
#pragma once

#include <string>
#include <string_view>

#include "value/value.h"
#include "value/value_text.h"

namespace sfprom::testing {

inline std::string textAtPath(const Value& row, std::string_view path) {
  const Value* current = &row;
  for (;;) {
    const std::size_t dot = path.find('.');
    const ValueMap* map = std::get_if<ValueMap>(&current->data);
    if (map == nullptr) return "<nil>";
    auto member = map->find(path.substr(0, dot));
    if (member == map->end()) return "<nil>";
    current = &member->second;
    if (dot == std::string_view::npos) return valueText(*current);
    path.remove_prefix(dot + 1);
  }
}

}  // namespace sfprom::testing
