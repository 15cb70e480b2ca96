// The clean form of a URL path: the one form under which the router knows a path. A request for
// any other spelling of it is redirected there, so that each resource has a single address.
#pragma once

#include <string>
#include <string_view>

namespace sfprom::http {

// Roots the path (an empty one becomes "/"), folds runs of slashes, drops "." segments, resolves
// ".." against the segment before it (never above the root), and keeps a trailing slash exactly
// when the rooted input had one and the result is more than "/".
std::string cleanPath(std::string_view path);

}  // namespace sfprom::http
