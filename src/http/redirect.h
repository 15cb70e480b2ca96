// Redirects with a Location header and, for GET, a small HTML body that links the target.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace sfprom::http {

// The target in the form a redirect sends. A rooted target that is a valid URL reference without a
// host has its path (up to the first "?") cleaned as in path_clean.h, the query kept. Anything else
// stays as it is: "//host..." names a host and not a path, and a text holding a control character
// or a "%" without two hexadecimal digits after it is no URL reference to rewrite.
std::string normaliseRedirectTarget(std::string_view target);

// Answers with status (a 3xx code) and Location: the normalised target with its non-ASCII bytes
// percent-escaped. "GET" and "HEAD" (exactly so) also get Content-Type text/html; "GET" gets the
// body «<a href="TARGET">Status Text</a>.» and two line feeds, TARGET HTML-escaped.
void redirect(ResponseWriter& w, const Request& r, std::string_view target, int status);

// A handler that answers every request with redirect(w, r, target, status).
[[nodiscard]] Handler newRedirectHandler(std::string target, int status);

}  // namespace sfprom::http
