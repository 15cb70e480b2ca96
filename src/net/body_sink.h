// Collects the body of an answer as it arrives: decoded when the server compressed it with gzip or
// deflate, and bounded by a size counted after decoding. The body's room is made once when its
// size is known from the start, so that a large body is not copied as it grows. A gzip body of
// ordinary size is held as it came and decoded in one step at the end, into room of the size its
// trailer announces.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::net {

class BodySink {
 public:
  // Room kept beyond the body for a decoder's padding, so that it parses the body where it lies.
  static constexpr std::size_t kDecoderSlack = 64;

  explicit BodySink(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  BodySink(const BodySink&) = delete;
  BodySink& operator=(const BodySink&) = delete;
  ~BodySink();

  // Before the first byte: the answer's Content-Encoding ("gzip", "x-gzip" and "deflate" are
  // decoded, any other passes as it is) and the length it declared on the wire.
  [[nodiscard]] Status begin(std::string_view contentEncoding, std::optional<std::uint64_t> wireLength);
  // Lowers the limit; before the first byte of the body.
  void lowerLimit(std::size_t maxBytes) { maxBytes_ = std::min(maxBytes_, maxBytes); }
  // Bytes as they came off the wire. Fails with resource exhausted past the limit, with unavailable
  // when the compressed stream is corrupt.
  [[nodiscard]] Status add(std::string_view wireBytes);
  // After the last byte: fails when a compressed stream stopped before its end.
  [[nodiscard]] Status finish();

  [[nodiscard]] std::string& body() { return body_; }

 private:
  [[nodiscard]] Status startInflating(bool gzip);
  [[nodiscard]] Status inflateSome(std::string_view wireBytes);
  // Hands what was held to zlib, which decodes the rest as it arrives.
  [[nodiscard]] Status streamHeld();
  // Decodes the held gzip answer in one step; false when that cannot be done (or the stream is
  // unsound), leaving the verdict to zlib.
  [[nodiscard]] bool decodedWhole();
  void makeRoom(std::size_t more);
  [[nodiscard]] std::size_t withSlack(std::size_t room) const;
  [[nodiscard]] Status tooLong() const;

  std::size_t maxBytes_;
  std::optional<std::uint64_t> wireLength_;
  std::string body_;
  std::string compressed_;     // a gzip answer held until its end
  bool holdingWhole_ = false;  // gzip: held, not yet decoded
  bool inflating_ = false;
  bool streamEnded_ = false;
  z_stream stream_{};
};

}  // namespace sfprom::net
