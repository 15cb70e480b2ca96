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

#include "base/deadline.h"
#include "base/error.h"

namespace sfprom::net {

class Wire {
 public:
  static constexpr std::chrono::seconds kStallLimit{30};

  Wire() = default;
  Wire(Wire&& other) noexcept;
  Wire& operator=(Wire&& other) noexcept;
  ~Wire();

  // Connects to the first address of host that accepts within connectBy (and the deadline), with
  // TCP keep-alive probes after 30 s of quiet and no delay for small writes.
  [[nodiscard]] static Result<Wire> connect(const std::string& host, std::uint16_t port,
                                            const Deadline& deadline, Deadline::Clock::time_point connectBy);

  // The TLS handshake as a client of host (its name sent for SNI and checked against the
  // certificate, or its address checked), done by connectBy.
  [[nodiscard]] Status startTls(SSL_CTX* context, const std::string& host, const Deadline& deadline,
                                Deadline::Clock::time_point connectBy);

  [[nodiscard]] Status writeAll(std::string_view bytes, const Deadline& deadline);
  // Up to room bytes; 0 when the peer has ended the stream.
  [[nodiscard]] Result<std::size_t> readSome(char* into, std::size_t room, const Deadline& deadline);

  // Whether a pooled connection still looks usable: open, and nothing unasked-for waiting in it.
  [[nodiscard]] bool idleAndOpen() const;
  [[nodiscard]] bool open() const { return fd_ >= 0; }

 private:
  explicit Wire(int fd) : fd_(fd) {}
  // Waits until fd is ready for events; fails on the deadline, the requester or a stall.
  [[nodiscard]] Status await(short events, const Deadline& deadline, Deadline::Clock::time_point stallAt,
                             std::string_view what) const;
  void close();

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

}  // namespace sfprom::net
