#include "http/router.h"

#include "base/percent_escape.h"
#include "http/path_clean.h"
#include "http/request_target.h"

namespace sfprom::http {

namespace {

// The request's URL with its path replaced by path.
std::string relocated(const Request& r, std::string_view path) {
  std::string location;
  if (Result<RequestTarget> target = parseRequestTarget(r.target)) location = target->origin;
  location += escapePath(path);
  if (r.hasQuery) {
    location += '?';
    location += r.rawQuery;
  }
  return location;
}

}  // namespace

Status Router::add(std::string_view pathTemplate, Handler handler) {
  PathTemplate compiled(pathTemplate);
  if (compiled.hasCaptureGroups())
    return fail(ErrorCode::invalidArgument,
                "route " + std::string(pathTemplate) +
                    " contains capture groups in its regexp. Only non-capturing groups are accepted: e.g. "
                    "(?:pattern) instead of (pattern)");
  if (!compiled.regexpError().empty())
    return fail(ErrorCode::invalidArgument,
                "route " + std::string(pathTemplate) + " has an invalid regexp: " + compiled.regexpError());
  routes_.push_back({std::move(compiled), std::move(handler)});
  return {};
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (std::string clean = cleanPath(r.path); clean != r.path) {
    w.setHeader("Location", relocated(r, clean));
    w.writeHeader(301);
    return;
  }
  for (const Route& route : routes_) {
    if (route.pathTemplate.match(r.path)) {
      route.handler(w, r);
      return;
    }
  }
  notFound(w);
}

void notFound(ResponseWriter& w) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(404);
  w.write("404 page not found\n");
}

}  // namespace sfprom::http
