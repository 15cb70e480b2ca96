#include "net/http_request.h"

#include <utility>

#include "net/url.h"

namespace sfprom::net {

namespace {

bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

Result<HttpRequest> newHttpRequest(std::string method, std::string url, std::vector<HttpHeader> headers,
                                   std::string body) {
  if (Result<Url> parsed = parseUrl(url); !parsed) return std::unexpected(parsed.error());
  for (HttpHeader& header : headers) {
    // A value taken from an answer (a token, say) must not add lines of its own to the request.
    if (hasLineBreak(header.name) || hasLineBreak(header.value) || header.name.find(':') != std::string::npos)
      return fail(ErrorCode::invalidArgument,
                  "header \"" + header.name + "\" holds a line break, NUL or colon");
    header.name = canonicalHeaderName(header.name);
  }
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

}  // namespace sfprom::net
