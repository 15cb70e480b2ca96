// A gzip stream (RFC 1952) written through to another sink as the compressor produces it.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "exposition/byte_sink.h"

namespace sfprom::exposition {

// Compresses at zlib's default level. Output goes to the downstream sink in pieces of at most
// kChunk bytes; once the downstream refuses a piece every later call fails without writing.
// finish() ends the stream (trailer included) and must be called once, after the last write.
class GzipWriter final : public ByteSink {
 public:
  static constexpr std::size_t kChunk = 32 * 1024;

  explicit GzipWriter(ByteSink& downstream);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  [[nodiscard]] bool write(std::string_view bytes) override;
  [[nodiscard]] bool finish();

 private:
  [[nodiscard]] bool deflateAll(std::string_view bytes, int flush);

  ByteSink& downstream_;
  z_stream stream_{};
  std::string out_;
  bool ok_ = false;
};

}  // namespace sfprom::exposition
