// The HTTP/1.1 client every call to Salesforce goes through, over a transport (transport.h: by
// default new TCP/TLS connections and the process-wide pool of idle ones), used with fixed defaults:
//   - 30 s to connect (TLS handshake and proxy tunnel included), at most 10 s of it on one address
//     while others are left, and the caller's deadline for the whole call;
//   - TCP keep-alive every 30 s; pooled connections closed after 90 s idle, at most 100 pooled;
//   - gzip asked for and decoded; redirects followed, at most 10; at most 8 interim (1xx) answers;
//   - http and https only; a redirect never from https down to http;
//   - peer certificate and host name verified against the platform's roots, or against
//     SSL_CERT_FILE / SSL_CERT_DIR when they are set (tls_client_context.h);
//   - proxies from HTTPS_PROXY, HTTP_PROXY and NO_PROXY, upper or lower case (proxy_choice.h).
// The environment is read when a request is sent.
#pragma once

#include <memory>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "net/http_request.h"
#include "net/transport.h"

namespace sfprom::net {

// One client per session. Not for use by two threads at once; separate clients may be used
// concurrently and share the transport's connection pool.
class HttpClient {
 public:
  HttpClient() : HttpClient(defaultTransport()) {}
  // transport outlives the client.
  explicit HttpClient(const Transport& transport) : transport_(&transport) {}
  HttpClient(HttpClient&&) noexcept = default;
  // The transport this client reaches servers through.
  [[nodiscard]] const Transport& transport() const { return *transport_; }
  HttpClient& operator=(HttpClient&&) noexcept = default;

  // Sends request and reads the answer, all of it (connection, TLS handshake, transfer) within
  // deadline: a call cut by it fails with deadline exceeded, one whose requester has gone with
  // cancelled, within about a second. A transfer that moves no byte for 30 s fails too. Fails when
  // no status arrived (name resolution, connection, proxy, TLS, protocol, too many redirects or
  // interim answers); the error names the method and URL. Every call ends: each step either reads
  // (and so waits within the deadline) or moves the answer on.
  [[nodiscard]] Result<HttpResponse> send(const HttpRequest& request, const Deadline& deadline = {});

 private:
  const Transport* transport_;
  std::vector<char> buffer_;  // what has arrived and is not parsed yet; made on first use
};

}  // namespace sfprom::net
