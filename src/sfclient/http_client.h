// The HTTP client of a Salesforce session: HTTP/1.1 over the process-wide pool of idle connections
// (net/connection_pool.h), used with fixed defaults:
//   - 30 s to connect (TLS handshake and proxy tunnel included), and the caller's deadline for the
//     whole call;
//   - TCP keep-alive every 30 s; pooled connections closed after 90 s idle, at most 100 pooled;
//   - gzip asked for and decoded; redirects followed, at most 10;
//   - http and https only; a redirect never from https down to http;
//   - peer certificate and host name verified against the system roots, or against SSL_CERT_FILE /
//     SSL_CERT_DIR when they are set (net/tls_client_context.h);
//   - proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY, upper or lower case (net/proxy_choice.h).
// The environment is read when a request is sent.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"

namespace sfprom::sfclient {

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

// Fails when url is not an absolute URL (scheme "://" host, then the rest: net/url.h), or when a
// header holds a line break or NUL. Header names are put into canonical form.
[[nodiscard]] Result<HttpRequest> newHttpRequest(std::string method, std::string url,
                                                 std::vector<HttpHeader> headers, std::string body);

// A request on its way: written by HttpClient::start, its answer read by HttpClient::finish. In
// between, the server works on it while the caller does something else.
class PendingExchange {
 public:
  PendingExchange(PendingExchange&&) noexcept;
  PendingExchange& operator=(PendingExchange&&) noexcept;
  ~PendingExchange();

 private:
  friend class HttpClient;
  struct State;
  explicit PendingExchange(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One client per session. Not for use by two threads at once; separate clients may be used
// concurrently and share the process-wide connection pool.
class HttpClient {
 public:
  HttpClient();
  HttpClient(HttpClient&&) noexcept = default;
  HttpClient& operator=(HttpClient&&) noexcept = default;

  // Sends request and reads the answer, all of it (connection, TLS handshake, transfer) within
  // deadline: a call cut by it fails with deadline exceeded, one whose requester has gone with
  // cancelled, within about a second. A transfer that moves no byte for 30 s fails too. Fails when
  // no status arrived (name resolution, connection, proxy, TLS, protocol, too many redirects); the
  // error names the method and URL.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, const Deadline& deadline = {});

  // send in two steps. start checks the request and writes it (a failure waits for finish); finish
  // reads the answer, follows redirects and gives what send gives. The client serves nothing else in
  // between and stays where it is; request and deadline outlive the pending exchange.
  [[nodiscard]] PendingExchange start(const HttpRequest& request, const Deadline& deadline = {});
  [[nodiscard]] Result<HttpResponse> finish(PendingExchange pending);

 private:
  std::vector<char> buffer_;  // what has arrived and is not parsed yet; made on first use
};

}  // namespace sfprom::sfclient
