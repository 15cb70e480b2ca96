// One connection to a server or proxy: a non-blocking TCP socket, with TLS over it once
// startTls has run. Every operation waits in steps of at most a second, so that it ends soon after
// the deadline passes or the requester goes; one that makes no progress for `stallLimit` fails too
// (a peer that trickles or stalls holds nobody for long).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "io/tls_stream.h"
#include "net/host_resolution.h"
#include "net/stream.h"

namespace sfprom::net {

class Wire final : public Stream {
 public:
  static constexpr std::chrono::seconds kStallLimit{30};

  Wire() = default;
  Wire(Wire&& other) noexcept;
  Wire& operator=(Wire&& other) noexcept;
  ~Wire();

  // What one address may take to accept while others are left to try: a first address that drops
  // packets (a broken IPv6 route) must not use up the whole connect time.
  static constexpr std::chrono::seconds kPerAddressLimit{10};

  // Connects to the first address of host that accepts within connectBy (and the deadline), with
  // TCP keep-alive probes after 30 s of quiet and no delay for small writes.
  [[nodiscard]] static Result<Wire> connect(const std::string& host, std::uint16_t port,
                                            const Deadline& deadline, Deadline::Clock::time_point connectBy);
  // The same over addresses already known, in order: each but the last is given at most perAddress,
  // the last what is left until connectBy. A refused or unreachable address moves on to the next.
  [[nodiscard]] static Result<Wire> connectAny(const std::vector<Address>& addresses,
                                               const Deadline& deadline,
                                               Deadline::Clock::time_point connectBy,
                                               Deadline::Clock::duration perAddress = kPerAddressLimit);

  // The TLS handshake as a client of host (its name sent for SNI and checked against the
  // certificate, or its address checked), done by connectBy.
  [[nodiscard]] Status startTls(SSL_CTX* context, const std::string& host, const Deadline& deadline,
                                Deadline::Clock::time_point connectBy);

  [[nodiscard]] Status writeAll(std::string_view bytes, const Deadline& deadline) override;
  [[nodiscard]] Result<std::size_t> readSome(char* into, std::size_t room, const Deadline& deadline) override;
  [[nodiscard]] bool idleAndOpen() const override;
  [[nodiscard]] bool open() const { return fd_ >= 0; }

 private:
  explicit Wire(int fd) : fd_(fd) {}
  // Waits until fd is ready for events; fails on the deadline, the requester or a stall.
  [[nodiscard]] Status await(short events, const Deadline& deadline, Deadline::Clock::time_point stallAt,
                             std::string_view what, std::chrono::seconds limit = kStallLimit) const;
  void close();

  int fd_ = -1;
  io::TlsStream tls_;  // active once startTls has begun
};

}  // namespace sfprom::net
