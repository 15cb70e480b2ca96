// What the HTTP client is asked to send, and what it gives back.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sfprom::net {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request whose URL has been checked to parse. Build it with newHttpRequest.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;  // names in canonical form
  std::string body;
  // The statuses whose body the caller wants. The answer of any other final status (a followed
  // redirect is not final) ends with its headers: the body is left unread and the connection
  // dropped. Null means every status.
  bool (*wantsBody)(long status) = nullptr;
  // For an answer wantsBody declines: at most this many body bytes are read all the same (a
  // refusal's own account of itself), the connection then kept as usual. A longer body, or 0 here,
  // leaves it unread.
  std::size_t declinedBodyBytes = 0;
  // A redirect to another scheme, host or port is not followed: its answer is the final one (a 3xx
  // status), so that what this request carries (a password, a secret) goes nowhere else.
  bool sameOriginRedirectsOnly = false;
  // The most body bytes taken, counted after decompression; a longer body fails the call
  // (resource exhausted).
  std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();
};

struct HttpResponse {
  long status = 0;
  std::string body;  // what arrived of it; empty when left unread
  // Set when the status arrived but the body broke off (connection closed early, bad chunking,
  // corrupt gzip): the body then holds the bytes read before the break.
  std::optional<Error> readError;
  // The Sforce-Limit-Info header of the final answer (api_usage.h); empty when it carried none.
  std::string limitInfo;
};

// "content-type" -> "Content-Type", "SOAPAction" -> "Soapaction": the first letter and every letter
// after a hyphen upper-case, the others lower-case.
std::string canonicalHeaderName(std::string_view name);

// Fails when url is not an absolute URL (scheme "://" host, then the rest: url.h), or when a
// header holds a line break or NUL. Header names are put into canonical form.
[[nodiscard]] Result<HttpRequest> newHttpRequest(std::string method, std::string url,
                                                 std::vector<HttpHeader> headers, std::string body);

}  // namespace sfprom::net
