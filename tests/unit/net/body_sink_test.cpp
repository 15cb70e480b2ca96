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
  std::string wrongSize = gzip;  // the trailer announces one byte less than the stream holds
  --wrongSize[wrongSize.size() - 4];
  std::string headerChecksum = gzip;  // a header flagged with a checksum that is not there
  headerChecksum[3] |= 0x02;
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
      {"gzip followed by other bytes", 1 << 20, "gzip", gzip + "trailing", std::nullopt},
      {"gzip announcing the wrong size", 1 << 20, "gzip", wrongSize, ErrorCode::unavailable},
      {"gzip with a bad header checksum", 1 << 20, "gzip", headerChecksum, ErrorCode::unavailable},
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

// Past a few MiB on the wire a gzip answer is decoded as it arrives rather than held whole.
TEST(BodySinkTest, DecodesALargeGzipAnswerAsItArrives) {
  std::string text(6 << 20, '\0');
  std::uint32_t seed = 1;
  for (char& c : text) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);  // incompressible
  const std::string gzip = compressed(text, 15 + 16);
  ASSERT_GT(gzip.size(), std::size_t{4} << 20);
  Result<std::string> body = collect(text.size(), "gzip", gzip, 64 << 10);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_TRUE(*body == text);
  Result<std::string> over = collect(text.size() - 1, "gzip", gzip, 64 << 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, ErrorCode::resourceExhausted);
}

TEST(BodySinkTest, TooLongNamesTheLimit) {
  Result<std::string> body = collect(10, "", "eleven byte", 100);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "answer larger than 10 bytes");
}

}  // namespace
}  // namespace sfprom::net
