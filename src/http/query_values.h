// The values a request's query string gives one parameter, decoded as browsers and Prometheus
// encode them (application/x-www-form-urlencoded).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sfprom::http {

// Every value of the parameter named name in rawQuery (what followed the "?"), in order: pairs are
// split at "&" (";" is no separator), name from value at the first "=" (a pair without one has the
// value ""), "+" is a space and "%XY" the byte it names. A pair whose name or value holds a "%" not
// followed by two hexadecimal digits is skipped, as Go's url.ParseQuery skips it.
[[nodiscard]] std::vector<std::string> queryValues(std::string_view rawQuery, std::string_view name);

}  // namespace sfprom::http
