// The seam between the HTTP server and the program's handlers. A handler reads a Request and
// writes its answer through a ResponseWriter; it never sees a socket.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sfprom::http {

struct Request {
  std::string method;     // as sent, case kept ("GET", "get", ...)
  std::string target;     // the request target exactly as sent
  std::string path;       // the target's path, percent-escapes decoded
  std::string rawQuery;   // what followed the first "?", as sent; empty without one
  bool hasQuery = false;  // whether the target held a "?"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  // The client's address and port ("127.0.0.1:53422", "[::1]:53422"), for logs; "unknown address"
  // when the system cannot tell it, empty for a request the server did not read.
  std::string remoteAddress;
  // Whether the client has closed its end of the connection, looked at when called: a handler that
  // works long asks now and then, to stop early. Empty for a request the server did not read.
  std::function<bool()> clientGone;

  // The first value of the header named name (case-insensitive), or "" when absent.
  std::string_view header(std::string_view name) const;
};

// Writes one answer. Go-style semantics:
//  - setHeader before writeHeader; later changes are ignored;
//  - writeHeader(status) sends the status once; a write without it implies 200;
//  - a body written whole and short goes out with Content-Length; a longer one is streamed chunked;
//  - for HEAD the body is discarded and only the head is sent;
//  - write returns false once the peer is gone; the handler should then stop writing.
// Not thread-safe: one handler call owns its writer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  virtual void writeHeader(int status) = 0;
  virtual bool write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter& w, const Request& r)>;

}  // namespace sfprom::http
