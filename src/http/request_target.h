// The parts of a request target ("/path?query", or an absolute "scheme://host/path?query") that the
// router works with.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::http {

struct RequestTarget {
  std::string origin;     // "scheme://authority" of an absolute target; empty for "/path" targets
  std::string path;       // percent-escapes decoded
  std::string rawQuery;   // what followed the first "?", as sent
  bool hasQuery = false;  // whether there was a "?" at all (it may be followed by nothing)
};

// Splits and decodes target. Accepts a target that begins with "/", an absolute URL with "//" after
// its scheme, and "*". Fails on anything else, on a control character, and on a "%" that is not
// followed by two hexadecimal digits in the path.
[[nodiscard]] Result<RequestTarget> parseRequestTarget(std::string_view target);

}  // namespace sfprom::http
