#include "http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "http/connection.h"
#include "http/listener.h"
#include "http/thread.h"

namespace sfprom::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Connection threads mostly wait on their socket and the handlers keep their data on the heap, but
// the diagnostic handler logs into Salesforce on this thread (HTTP client, TLS handshake, JSON), so the
// stack leaves room for that. Pages are committed only when touched. The sanitizers'
// instrumentation needs several times the stack of a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kConnectionStack = 4 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStack = 1024 * 1024;
#endif

constexpr auto kFirstRetryDelay = std::chrono::milliseconds(5);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(1000);

// Failures that say nothing about the listener itself: they pass when descriptors, buffers or
// memory free up, or concern one connection that died before it was accepted.
bool isTemporary(const boost::system::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EINTR:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::string endpointText(const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

std::string durationText(std::chrono::milliseconds delay) {
  if (delay.count() % 1000 == 0) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

void setIntOption(int fd, int level, int name, int value) {
  // A connection that refuses an option still serves; there is nothing better to do than go on.
  (void)::setsockopt(fd, level, name, &value, sizeof value);
}

void tuneConnection(tcp::socket& socket) {
  int fd = socket.native_handle();
  setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
  setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
}

}  // namespace

Error serve(tcp::acceptor& listener, const Handler& handler, ServerState& state, const TlsContext* tls) {
  if (tls == nullptr) return serve(listener, handler, state, TlsSource{});
  // The caller keeps the context alive: the source hands it out without owning it.
  const std::shared_ptr<const TlsContext> borrowed(std::shared_ptr<const TlsContext>{}, tls);
  return serve(listener, handler, state, [borrowed] { return borrowed; });
}

Error serve(tcp::acceptor& listener, const Handler& handler, ServerState& state, const TlsSource& tls) {
  state.listening(listener.native_handle());
  boost::system::error_code ec;
  std::string local = endpointText(listener.local_endpoint(ec));
  std::chrono::milliseconds delay{0};
  for (;;) {
    state.awaitRoom();
    tcp::socket socket(listener.get_executor());
    listener.accept(socket, ec);
    if (ec) {
      if (state.stopping()) return Error{ErrorCode::cancelled, "accept tcp " + local + ": stopped"};
      if (!isTemporary(ec))
        return Error{ErrorCode::unavailable, "accept tcp " + local + ": accept4: " + reasonText(ec)};
      bool burstBegins = delay.count() == 0;
      delay = burstBegins ? kFirstRetryDelay : std::min(delay * 2, kLongestRetryDelay);
      // Once per burst of failures: a process out of descriptors would otherwise log every second.
      if (burstBegins)
        logRecord(LogLevel::error, "http: Accept error: accept tcp " + local + ": accept4: " +
                                       reasonText(ec) + "; retrying in " + durationText(delay));
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds{0};
    tuneConnection(socket);
    ServerState::Ticket ticket = state.opened(socket.native_handle());
    auto task = [connection = std::move(socket), &handler, &state, ticket,
                 secured = tls ? tls() : nullptr]() mutable {
      serveConnection(std::move(connection), handler, state, ticket, secured.get());
    };
    // Without a thread the connection cannot be served; dropping it closes it.
    if (Status started = startDetachedThread(std::move(task), kConnectionStack); !started) {
      logRecord(LogLevel::error, logText("http: cannot serve connection:", started.error()));
      state.closed(ticket);
    }
  }
}

Result<tcp::acceptor> listen(const ListenAddress& address) {
  // Connection threads go on using the context's services after serving has ended, until the
  // process exits; so it lives as long as the process.
  static net::io_context io;
  return listenTcp(io, address);
}

}  // namespace sfprom::http
