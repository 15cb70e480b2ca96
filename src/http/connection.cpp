#include "http/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/log.h"
#include "http/beast_text.h"
#include "http/request_reader.h"
#include "http/request_target.h"
#include "http/server_response.h"

namespace sfprom::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Body bytes read on the handler's behalf so that the connection can carry the next request; a
// longer body is left unread and the connection closed after the answer.
constexpr std::uint64_t kBodyDrainLimit = 256 * 1024;

struct Refusal {
  int status;
  std::string_view text;
};

bool isParseError(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

Refusal refusalFor(const boost::system::error_code& ec) {
  if (ec == bhttp::error::header_limit) return {431, "431 Request Header Fields Too Large"};
  return {400, "400 Bad Request"};
}

std::vector<std::string_view> headerValues(const RequestReader& reader, std::string_view name) {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : reader.headers())
    if (equalsIgnoreCase(key, name)) values.push_back(value);
  return values;
}

// What a readable head may still be refused for. (The parser itself takes HTTP/1.0 and 1.1 alone.)
std::optional<Refusal> checkHead(const RequestReader& reader) {
  std::size_t hosts = headerValues(reader, "Host").size();
  if (hosts == 0 && reader.version() >= 11)
    return Refusal{400, "400 Bad Request: missing required Host header"};
  if (hosts > 1) return Refusal{400, "400 Bad Request: too many Host headers"};
  if (std::vector<std::string_view> codings = headerValues(reader, "Transfer-Encoding");
      !codings.empty() && reader.version() >= 11) {
    // Chunked is the one coding a request body may come in: any other we could not undo.
    bhttp::token_list list{toBeast(codings.front())};
    auto first = list.begin();
    bool chunkedAlone = codings.size() == 1 && first != list.end() &&
                        equalsIgnoreCase(toStd(*first), "chunked") && std::next(first) == list.end();
    if (!chunkedAlone) return Refusal{501, "Unsupported transfer encoding"};
  }
  return std::nullopt;
}

std::string remoteAddress(const tcp::socket& socket) {
  boost::system::error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return "unknown address";
  net::ip::address address = remote.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(remote.port());
}

// The descriptor itself is closed once, when the connection is done (serveConnection), so that the
// server never signals a number that another socket has taken meanwhile.
void closeNow(TimedSocket& timed) {
  timed.closeTls();
  boost::system::error_code ec;
  timed.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Closing a socket with unread input makes the kernel send a reset, which may destroy the answer
// before the client has read it. So stop sending, then read and discard what still comes, for a
// short while, before closing.
void closeLingering(TimedSocket& timed) {
  timed.closeTls();
  tcp::socket& socket = timed.socket();
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  constexpr std::size_t kMaxDiscard = 4u << 20;
  char scratch[16 * 1024];
  std::size_t discarded = 0;
  while (!ec && discarded < kMaxDiscard) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{socket.native_handle(), POLLIN, 0};
    int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = ::recv(socket.native_handle(), scratch, sizeof scratch, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    discarded += static_cast<std::size_t>(got);
  }
}

void refuse(TimedSocket& socket, const Refusal& refusal) {
  ServerResponse w(socket, {.head = false, .http11 = true, .keepAlive = false});
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(refusal.status);
  w.write(refusal.text);
  (void)w.finish();
  closeLingering(socket);
}

// Counts one request in flight for as long as it lives, however its handler ends.
class InFlight {
 public:
  explicit InFlight(ServerState& state) : state_(state) { state_.requestStarted(); }
  ~InFlight() { state_.requestFinished(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ServerState& state_;
};

enum class BodyOutcome { read, leftUnread, peerGone, malformed };

// Reads and discards the request body, up to about kBodyDrainLimit bytes.
BodyOutcome drainBody(TimedSocket& socket, beast::flat_buffer& buffer, RequestReader& reader) {
  while (!reader.is_done()) {
    if (reader.bodyBytes() >= kBodyDrainLimit) return BodyOutcome::leftUnread;
    if (boost::system::error_code ec = readSomeBody(socket, buffer, reader); ec)
      return isParseError(ec) ? BodyOutcome::malformed : BodyOutcome::peerGone;
  }
  return BodyOutcome::read;
}

Request toRequest(const RequestReader& reader, RequestTarget target, const std::string& remote) {
  Request r;
  r.method = reader.method();
  r.target = reader.target();
  r.path = std::move(target.path);
  r.rawQuery = std::move(target.rawQuery);
  r.hasQuery = target.hasQuery;
  r.headers = reader.headers();
  r.remoteAddress = remote;
  return r;
}

// Waits until the next request begins to arrive: false when the connection stayed idle for limit,
// or was closed meanwhile (by the client, or to make room).
bool awaitNextRequest(TimedSocket& timed, std::chrono::milliseconds limit) {
  if (timed.pending()) return true;
  pollfd state{timed.socket().native_handle(), POLLIN, 0};
  for (;;) {
    int n = ::poll(&state, 1, static_cast<int>(limit.count()));
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

void serveRequests(TimedSocket& timed, const Handler& handler, ServerState& state, ServerState::Ticket ticket,
                   const std::string& remote) {
  tcp::socket& socket = timed.socket();
  const ConnectionLimits& limits = state.limits();
  timed.setWriteStall(limits.writeStall);
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!first) {
      state.waiting(ticket);
      // A request already begun (pipelined) is read at once; otherwise wait for one, as long as idle.
      if (buffer.size() == 0 && !awaitNextRequest(timed, limits.idle)) return closeNow(timed);
    }
    timed.setReadDeadline(std::chrono::steady_clock::now() + limits.readHeader);
    RequestReader reader;
    reader.header_limit(kRequestHeadLimit);
    // Bodies are discarded, never held, so any length will do. (Boost 1.74 compares a length with
    // boost::none as greater, so "no limit" must be spelt as the largest one.)
    reader.body_limit(std::numeric_limits<std::uint64_t>::max());
    const std::uint64_t bufferedBefore = buffer.size(), readBefore = timed.bytesRead();
    if (boost::system::error_code ec = readHead(timed, buffer, reader); ec) {
      if (isParseError(ec))
        refuse(timed, refusalFor(ec));
      else
        closeNow(timed);  // the client went away, or took too long: nobody to answer
      return;
    }
    if (!state.working(ticket)) return closeNow(timed);  // closed to make room meanwhile
    // The parser may take a head a little over its limit when it arrives in one piece; the limit is
    // on the whole head, so it is checked again on what the head took.
    const std::uint64_t headBytes = bufferedBefore + (timed.bytesRead() - readBefore) - buffer.size();
    if (headBytes > kRequestHeadLimit) return refuse(timed, refusalFor(bhttp::error::header_limit));

    if (std::optional<Refusal> refusal = checkHead(reader)) return refuse(timed, *refusal);
    Result<RequestTarget> target = parseRequestTarget(reader.target());
    if (!target) return refuse(timed, {400, "400 Bad Request"});

    bool bodyUnread = false;
    if (!reader.is_done()) {
      std::vector<std::string_view> expect = headerValues(reader, "Expect");
      if (!expect.empty() && equalsIgnoreCase(expect.front(), "100-continue")) {
        // The client holds the body back until told to go on, which we never do: whatever it sends
        // next could not be told apart from that body.
        bodyUnread = true;
      } else {
        switch (drainBody(timed, buffer, reader)) {
          case BodyOutcome::read:
            break;
          case BodyOutcome::leftUnread:
            bodyUnread = true;
            break;
          case BodyOutcome::peerGone:
            return closeNow(timed);
          case BodyOutcome::malformed:
            return refuse(timed, {400, "400 Bad Request"});
        }
      }
    }

    Request request = toRequest(reader, std::move(*target), remote);
    request.clientGone = [fd = socket.native_handle()] {
      pollfd state{fd, POLLRDHUP, 0};
      return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    };
    ServerResponse w(timed, {.head = request.method == "HEAD",
                             .http11 = reader.version() >= 11,
                             .keepAlive = reader.keep_alive() && !bodyUnread && !state.stopping()});
    bool finished;
    {
      InFlight counted(state);
      handler(w, request);
      finished = w.finish();
    }
    if (!finished) return bodyUnread ? closeLingering(timed) : closeNow(timed);
    if (state.stopping()) return closeNow(timed);
    // A client that sent one huge head should not leave its connection holding that much memory.
    if (buffer.capacity() > 64 * 1024) buffer.shrink_to_fit();
  }
}

}  // namespace

void serveConnection(tcp::socket socket, const Handler& handler, ServerState& state,
                     ServerState::Ticket ticket, const TlsContext* tls) noexcept {
  TimedSocket timed(socket);
  const std::string remote = remoteAddress(socket);
  // A failure escaping a handler costs its own connection and nothing else.
  try {
    Status secured;
    if (tls != nullptr) {
      // The handshake is part of the head, and has the same time to arrive.
      timed.setWriteStall(state.limits().writeStall);
      timed.setReadDeadline(std::chrono::steady_clock::now() + state.limits().readHeader);
      secured = timed.startTls(*tls);
      if (!secured)
        state.handshakeFailures().log("http: TLS handshake error from " + remote + ": " +
                                      secured.error().message);
    }
    if (secured) serveRequests(timed, handler, state, ticket, remote);
  } catch (const std::exception& e) {
    logRecord(LogLevel::error, logText("http: panic serving " + remote + ":", e.what()));
    closeNow(timed);
  } catch (...) {
    logRecord(LogLevel::error, logText("http: panic serving " + remote + ":", "unknown exception"));
    closeNow(timed);
  }
  state.leaving(ticket);
  boost::system::error_code ignored;
  socket.close(ignored);  // before the place is given up, so that the limit counts descriptors
  state.closed(ticket);
}

}  // namespace sfprom::http
