// Feeding an answer's bytes from a stream to its reader: the one loop that reads a connection.
// Every turn either parses bytes, or reads (which waits on the stream and so on the deadline), or
// ends; a stream that has ended ends the answer, whole or broken off.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "base/deadline.h"
#include "base/error.h"
#include "net/response_reader.h"
#include "net/stream.h"

namespace sfprom::net {

// What is read from a connection at once; the buffer grows (up to the longest header taken, and
// then some) only for a header that does not fit: the parser needs a header in one piece.
inline constexpr std::size_t kReadBytes = 16 * 1024;
inline constexpr std::size_t kMaxBufferBytes = ResponseReader::kHeaderLimit + kReadBytes;

// The bytes received and not yet parsed, in a client's buffer.
struct Inbound {
  std::vector<char>& data;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t received = 0;  // over the connection's current exchange

  void reset() { begin = end = received = 0; }
  [[nodiscard]] bool empty() const { return begin == end; }
};

// How reading an answer ended when it did not end well.
struct ReadFailure {
  Error error;
  bool byStream;  // the connection failed (or the deadline passed) rather than the answer's bytes
};

// Feeds reader from stream until it holds the header (headerOnly) or the whole answer.
[[nodiscard]] std::optional<ReadFailure> pumpAnswer(Stream& stream, ResponseReader& reader, Inbound& in,
                                                    bool headerOnly, const Deadline& deadline);

}  // namespace sfprom::net
