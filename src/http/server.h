// The HTTP/1.x server: accepts connections on the calling thread and serves each on a thread of its
// own (connection.h), within the time limits of its ServerState.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"
#include "http/server_state.h"
#include "http/tls_context.h"

namespace sfprom::http {

// Accepts connections on listener until accepting fails for good, and returns that failure. Each
// accepted connection gets TCP no-delay and keep-alive probes (15 s idle, 15 s apart) and a
// detached thread that serves it with handler, which must therefore outlive the process's
// connections. A temporary accept failure (out of descriptors, buffers or memory, an aborted
// connection, an interruption) is logged and retried after 5 ms, doubling up to 1 s while failures
// follow one another; the log says so once per burst of failures. Requests in flight are counted in
// state; once state is stopping, serving ends (the error says "stopped") and every connection closes
// after its current answer. state must outlive the process's connections, like handler.
// With tls, every connection speaks TLS only (connection.h); tls must outlive the connections too.
[[nodiscard]] Error serve(boost::asio::ip::tcp::acceptor& listener, const Handler& handler,
                          ServerState& state, const TlsContext* tls = nullptr);

// Listens at ":" + port on every local interface (listener.h) and serves. Returns only the error
// that ended listening or serving.
[[nodiscard]] Error listenAndServe(std::string_view port, const Handler& handler, ServerState& state,
                                   const TlsContext* tls = nullptr);

}  // namespace sfprom::http
