#include "http/request_target.h"

#include <algorithm>

#include "base/percent_escape.h"

namespace sfprom::http {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  return std::ranges::all_of(
      s, [](char c) { return isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Result<RequestTarget> parseRequestTarget(std::string_view target) {
  if (std::ranges::any_of(target, [](unsigned char c) { return isControl(c); }))
    return fail(ErrorCode::invalidArgument, "invalid control character in request target");

  RequestTarget parts;
  std::string_view rest = target;
  if (target == "*") {
    parts.path = "*";
    return parts;
  }
  if (!target.starts_with('/')) {
    std::size_t colon = target.find("://");
    if (colon == std::string_view::npos || !isScheme(target.substr(0, colon)))
      return fail(ErrorCode::invalidArgument, "malformed request target");
    std::size_t pathStart = target.find_first_of("/?", colon + 3);
    if (pathStart == std::string_view::npos) pathStart = target.size();
    parts.origin = target.substr(0, pathStart);
    rest = target.substr(pathStart);
  }

  std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.hasQuery = true;
    parts.rawQuery = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  Result<std::string> path = unescapePath(rest);
  if (!path) return std::unexpected(path.error());
  parts.path = std::move(*path);
  return parts;
}

}  // namespace sfprom::http
