#include "base/ascii.h"
#include "http/handler.h"

namespace sfprom::http {

std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoreCase(key, name)) return value;
  return {};
}

}  // namespace sfprom::http
