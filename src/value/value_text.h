// valueText: the single text form of a decoded value, used for label values, log operands and the
// diagnostic dump.
//   text      as is, unquoted and unescaped
//   null      "<nil>"
//   number    formatNumber (number_format.h)
//   bool      "true" / "false"
//   map       "map[k1:v1 k2:v2]", keys in ascending byte order
//   list      "[a b c]"
//   reference "0x" and the object's address in lower-case hex
#pragma once

#include <string>

#include "value/value.h"

namespace sfprom {

std::string valueText(const Value& value);
void appendValueText(std::string& out, const Value& value);
// The same forms for a map or a list held outside a Value, without copying it into one.
void appendValueText(std::string& out, const ValueMap& map);
void appendValueText(std::string& out, const ValueList& list);

}  // namespace sfprom
