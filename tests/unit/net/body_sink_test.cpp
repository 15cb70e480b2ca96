#include "net/body_sink.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace sfprom::net {
namespace {

std::string compressed(const std::string& text, int windowBits) {
  z_stream stream{};
  deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Feeds wire to a sink in pieces of `piece` bytes; the body, or the error's code.
Result<std::string> collect(std::size_t limit, std::string_view encoding, const std::string& wire,
                            std::size_t piece) {
  BodySink sink(limit);
  if (Status begun = sink.begin(encoding, wire.size()); !begun) return std::unexpected(begun.error());
  for (std::size_t at = 0; at < wire.size(); at += piece)
    if (Status added = sink.add(std::string_view(wire).substr(at, piece)); !added)
      return std::unexpected(added.error());
  if (Status finished = sink.finish(); !finished) return std::unexpected(finished.error());
  return std::move(sink.body());
}

TEST(BodySinkTest, DecodesAndBoundsAfterDecoding) {
  const std::string text(300000, 'x');  // compresses to a few hundred bytes: a small bomb
  const std::string gzip = compressed(text, 15 + 16), zlib = compressed(text, 15);
  std::string corrupt = gzip;
  corrupt[corrupt.size() / 2] ^= 0x55;
  const struct {
    std::string name;
    std::size_t limit;
    std::string encoding;
    std::string wire;
    std::optional<ErrorCode> error;  // nullopt: the body is text (or the wire itself, unencoded)
  } kCases[] = {
      {"gzip", 1 << 20, "gzip", gzip, std::nullopt},
      {"x-gzip, any case", 1 << 20, "X-Gzip", gzip, std::nullopt},
      {"deflate with zlib framing", 1 << 20, "deflate", zlib, std::nullopt},
      {"gzip exactly at the limit", text.size(), "gzip", gzip, std::nullopt},
      {"gzip one byte over the limit", text.size() - 1, "gzip", gzip, ErrorCode::resourceExhausted},
      {"plain exactly at the limit", text.size(), "", text, std::nullopt},
      {"plain one byte over the limit", text.size() - 1, "", text, ErrorCode::resourceExhausted},
      {"an unknown encoding passes as it is", 1 << 20, "br", text, std::nullopt},
      {"corrupt gzip", 1 << 20, "gzip", corrupt, ErrorCode::unavailable},
      {"gzip cut short", 1 << 20, "gzip", gzip.substr(0, gzip.size() - 4), ErrorCode::unavailable},
      {"gzip with nothing", 1 << 20, "gzip", "", ErrorCode::unavailable},
  };
  for (const auto& c : kCases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      Result<std::string> body = collect(c.limit, c.encoding, c.wire, piece);
      if (c.error) {
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().code, *c.error) << body.error().message;
      } else {
        ASSERT_TRUE(body) << body.error().message;
        EXPECT_EQ(*body, c.encoding.empty() || c.encoding == "br" ? c.wire : text);
      }
    }
  }
}

TEST(BodySinkTest, TooLongNamesTheLimit) {
  Result<std::string> body = collect(10, "", "eleven byte", 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "answer larger than 10 bytes");
}

}  // namespace
}  // namespace sfprom::net
