// A connection as the HTTP client uses it: bytes out, bytes in, each bounded by the caller's
// deadline. A real connection is a Wire (wire.h); tests and fuzz targets script their own peers.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/deadline.h"
#include "base/error.h"

namespace sfprom::net {

class Stream {
 public:
  virtual ~Stream() = default;

  // All of bytes, or a failure.
  [[nodiscard]] virtual Status writeAll(std::string_view bytes, const Deadline& deadline) = 0;
  // Up to room bytes, at least one; 0 once the peer has ended the stream, and every time after.
  // Fails when the deadline passes, the requester goes or the peer stalls.
  [[nodiscard]] virtual Result<std::size_t> readSome(char* into, std::size_t room,
                                                     const Deadline& deadline) = 0;
  // Whether a pooled connection still looks usable: open, and nothing unasked-for waiting in it.
  [[nodiscard]] virtual bool idleAndOpen() const = 0;
};

}  // namespace sfprom::net
