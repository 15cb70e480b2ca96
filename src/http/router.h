// The router: an ordered table of path templates and their handlers.
//
// Dispatch, for every request: a path whose clean form (path_clean.h) differs from it is answered
// with 301 and a Location naming the clean form, the query kept as sent; otherwise the first route
// whose template matches the whole decoded path runs; with none, the not-found reply (404). Method,
// host, headers and query play no part in the choice.
//
// Routes are added at start only; afterwards the router is read-only and serve() may run on any
// number of threads at once.
#pragma once

#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/handler.h"
#include "http/path_template.h"

namespace sfprom::http {

class Router {
 public:
  // Appends a route and compiles its template at once. A template whose braces or names are invalid
  // stays in the table and never matches; nothing is reported for it. Two failures carry the
  // message to stop on, the route not added: patterns holding capturing groups, and a pattern RE2
  // refuses ("route <template> has an invalid regexp: <RE2's error>").
  [[nodiscard]] Status add(std::string_view pathTemplate, Handler handler);

  void serve(ResponseWriter& w, const Request& r) const;

 private:
  struct Route {
    PathTemplate pathTemplate;
    Handler handler;
  };
  std::vector<Route> routes_;
};

// Status 404 with a short plain-text body.
void notFound(ResponseWriter& w);

}  // namespace sfprom::http
