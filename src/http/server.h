// The HTTP/1.x server: accepts connections on the calling thread and serves each on a thread of its
// own (connection.h), within the time limits of its ServerState.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>

#include "base/error.h"
#include "http/handler.h"
#include "http/listen_address.h"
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

// The TLS context of a connection about to be served; null: plain HTTP.
using TlsSource = std::function<std::shared_ptr<const TlsContext>()>;

// The same, each connection speaking TLS with the context tls gives when it is accepted (a
// certificate replaced meanwhile serves the connections accepted from then on; those open keep
// theirs). tls is called on the accepting thread.
[[nodiscard]] Error serve(boost::asio::ip::tcp::acceptor& listener, const Handler& handler,
                          ServerState& state, const TlsSource& tls);

// Listens at address (listener.h) on an I/O context that lives as long as the process, as the
// connections that serve() starts need it to. A failure to listen is told apart from the end of
// serving: the one stops the start, the other ends a process that has served.
[[nodiscard]] Result<boost::asio::ip::tcp::acceptor> listen(const ListenAddress& address);

}  // namespace sfprom::http
