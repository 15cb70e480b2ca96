#include "net/wire.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "io/tls_stream.h"
#include "net/host_resolution.h"
#include "net/tls_client_context.h"
#include "net/url.h"

namespace sfprom::net {

namespace {

using Clock = Deadline::Clock;
constexpr int kKeepAliveSeconds = 30;

void tune(int fd) {
  int on = 1, seconds = kKeepAliveSeconds;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

short pollEvents(io::TlsWait wait) { return wait == io::TlsWait::writable ? POLLOUT : POLLIN; }

ErrorCode socketErrorCode(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM
             ? ErrorCode::resourceExhausted
             : ErrorCode::unavailable;
}

}  // namespace

Wire::Wire(Wire&& other) noexcept : fd_(std::exchange(other.fd_, -1)), tls_(std::move(other.tls_)) {}

Wire& Wire::operator=(Wire&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
  }
  return *this;
}

Wire::~Wire() { close(); }

void Wire::close() {
  tls_ = io::TlsStream();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status Wire::await(short events, const Deadline& deadline, Clock::time_point stallAt, std::string_view what,
                   std::chrono::seconds limit) const {
  for (;;) {
    if (Status go = checkDeadline(deadline, what); !go) return go;
    Clock::time_point now = Clock::now();
    if (now >= stallAt)
      return fail(ErrorCode::unavailable,
                  std::string(what) + ": nothing moved for " + std::to_string(limit.count()) + " seconds");
    auto step = std::min({Clock::duration(std::chrono::seconds(1)), deadline.remaining(), stallAt - now});
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
    pollfd entry{.fd = fd_, .events = events, .revents = 0};
    int ready = ::poll(&entry, 1, std::max(ms, 1));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR)
      return fail(ErrorCode::unavailable, std::string(what) + ": " + std::strerror(errno));
  }
}

Result<Wire> Wire::connect(const std::string& host, std::uint16_t port, const Deadline& deadline,
                           Clock::time_point connectBy) {
  Result<std::vector<Address>> addresses = resolveHost(host, port, deadline);
  if (!addresses) return std::unexpected(addresses.error());
  if (addresses->empty()) return fail(ErrorCode::unavailable, "could not connect to " + host);
  return connectAny(*addresses, deadline, connectBy);
}

Result<Wire> Wire::connectAny(const std::vector<Address>& addresses, const Deadline& deadline,
                              Clock::time_point connectBy, Clock::duration perAddress) {
  Error last{ErrorCode::unavailable, "no address to connect to"};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const Address& address = addresses[i];
    std::string what = "connect to " + addressText(address) + " port " + std::to_string(addressPort(address));
    int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(socketErrorCode(errno), what + ": " + std::strerror(errno));
    Wire wire(fd);
    tune(fd);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
      if (errno != EINPROGRESS) {
        last = Error{socketErrorCode(errno), what + ": " + std::strerror(errno)};
        continue;
      }
      const bool lastAddress = i + 1 == addresses.size();
      const Clock::time_point by = lastAddress ? connectBy : std::min(connectBy, Clock::now() + perAddress);
      Status ready =
          wire.await(POLLOUT, deadline, by, what, std::chrono::ceil<std::chrono::seconds>(by - Clock::now()));
      if (!ready) {
        if (ready.error().code != ErrorCode::unavailable) return std::unexpected(ready.error());
        last = ready.error();
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error != 0) {
        last = Error{socketErrorCode(error), what + ": " + std::strerror(error)};
        continue;
      }
    }
    return wire;
  }
  return std::unexpected(last);
}

Status Wire::startTls(SSL_CTX* context, const std::string& host, const Deadline& deadline,
                      Clock::time_point connectBy) {
  std::string what = "TLS handshake with " + host;
  Result<io::TlsStream> made = io::TlsStream::client(context, fd_, host);
  if (!made) return fail(made.error().code, what + ": " + made.error().message);
  tls_ = std::move(*made);
  for (;;) {
    io::TlsStep step = tls_.handshake();
    if (step.outcome == io::TlsOutcome::moved) return {};
    if (step.outcome == io::TlsOutcome::wait) {
      if (Status ready = await(pollEvents(step.wait), deadline, connectBy, what); !ready) return ready;
      continue;
    }
    if (long verified = tls_.verifyResult(); verified != X509_V_OK)
      return fail(ErrorCode::unavailable,
                  what + ": certificate verify failed: " + X509_verify_cert_error_string(verified));
    return fail(
        ErrorCode::unavailable,
        what + ": " + (step.outcome == io::TlsOutcome::ended ? "the peer ended the handshake" : step.reason));
  }
}

Status Wire::writeAll(std::string_view bytes, const Deadline& deadline) {
  Clock::time_point stallAt = Clock::now() + kStallLimit;
  while (!bytes.empty()) {
    short waitFor = POLLOUT;
    long written = 0;
    if (tls_.active()) {
      io::TlsStep step = tls_.write(bytes.data(), bytes.size());
      if (step.outcome == io::TlsOutcome::moved)
        written = static_cast<long>(step.bytes);
      else if (step.outcome == io::TlsOutcome::wait)
        waitFor = pollEvents(step.wait);
      else
        return fail(
            ErrorCode::unavailable,
            "send: " + (step.reason.empty() ? std::string("the peer ended the stream") : step.reason));
    } else {
      written = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written < 0 && errno != EAGAIN && errno != EINTR)
        return fail(ErrorCode::unavailable, std::string("send: ") + std::strerror(errno));
    }
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      stallAt = Clock::now() + kStallLimit;
      continue;
    }
    if (Status ready = await(waitFor, deadline, stallAt, "send"); !ready) return ready;
  }
  return {};
}

Result<std::size_t> Wire::readSome(char* into, std::size_t room, const Deadline& deadline) {
  Clock::time_point stallAt = Clock::now() + kStallLimit;
  for (;;) {
    short waitFor = POLLIN;
    if (tls_.active()) {
      io::TlsStep step = tls_.read(into, room);
      if (step.outcome == io::TlsOutcome::moved) return step.bytes;
      if (step.outcome == io::TlsOutcome::ended) return 0;
      if (step.outcome != io::TlsOutcome::wait)
        return fail(ErrorCode::unavailable, "receive: " + step.reason);
      waitFor = pollEvents(step.wait);
    } else {
      long got = ::recv(fd_, into, room, 0);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EAGAIN && errno != EINTR)
        return fail(ErrorCode::unavailable, std::string("receive: ") + std::strerror(errno));
    }
    if (Status ready = await(waitFor, deadline, stallAt, "receive"); !ready)
      return std::unexpected(ready.error());
  }
}

bool Wire::idleAndOpen() const {
  if (fd_ < 0) return false;
  if (tls_.pending()) return false;
  pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
  return ::poll(&entry, 1, 0) == 0;
}

}  // namespace sfprom::net
