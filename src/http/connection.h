// One accepted connection, served on the calling thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#include "http/handler.h"
#include "http/server_state.h"
#include "http/tls_context.h"

namespace sfprom::http {

// The request line and headers together may take this many bytes; a longer head is refused (431).
inline constexpr std::size_t kRequestHeadLimit = (1u << 20) + 4096;

// Serves the connection's requests one after another: the next request is read only when the
// previous answer is complete. Ends when the client closes, when an answer or the client's request
// asks for the end, when a write fails, when a request cannot be read (refused with a short
// plain-text answer: 431 for an oversized head, 501 for an unsupported transfer coding, 400 for
// anything else malformed, such as an HTTP/1.1 request without Host or a version other than 1.0
// and 1.1), when the handler throws (logged; the connection alone is closed), or when a limit of
// state's is reached: a request head must arrive within readHeader, the connection may sit idle
// between requests for idle, a client that takes nothing of an answer for writeStall is given up
// on, and when the server is full state may close the connection while it waits for a request.
// Each request counts itself in flight in state while it is answered; once state is stopping, the
// connection closes after the answer it is giving. ticket is the connection's place in state,
// closed here once the socket is. Never throws.
// With tls, the connection speaks TLS: its handshake must end within readHeader. A failed one closes
// the connection and is logged as "http: TLS handshake error from <address>: <reason>" through
// state's handshakeFailures(), so at most once a second, the others counted.
void serveConnection(boost::asio::ip::tcp::socket socket, const Handler& handler, ServerState& state,
                     ServerState::Ticket ticket, const TlsContext* tls = nullptr) noexcept;

}  // namespace sfprom::http
