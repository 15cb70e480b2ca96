#include "exposition/gzip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::exposition {
namespace {

using testing::gunzip;

class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(int refuseAfter = -1) : refuseAfter_(refuseAfter) {}
  bool write(std::string_view bytes) override {
    if (refuseAfter_ >= 0 && static_cast<int>(pieces.size()) >= refuseAfter_) {
      ++refused;
      return false;
    }
    pieces.emplace_back(bytes);
    return true;
  }
  std::string all() const {
    std::string joined;
    for (const auto& piece : pieces) joined += piece;
    return joined;
  }
  std::vector<std::string> pieces;
  int refused = 0;

 private:
  int refuseAfter_;
};

// Text that compresses poorly, so that the output spans several pieces.
std::string noise(size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return text;
}

TEST(GzipWriterTest, RoundTripsInBoundedPieces) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"nothing", {}},
      {"one line", {"metric 1\n"}},
      {"many writes", std::vector<std::string>(5000, "salesforce_cases{status=\"Open\"} 3\n")},
      {"incompressible", {noise(300 * 1024), "tail"}},
  };
  for (const auto& [name, writes] : cases) {
    SCOPED_TRACE(name);
    RecordingSink sink;
    std::string plain;
    {
      GzipWriter gzip(sink);
      for (const auto& w : writes) {
        ASSERT_TRUE(gzip.write(w));
        plain += w;
      }
      ASSERT_TRUE(gzip.finish());
    }
    std::string compressed = sink.all();
    ASSERT_GE(compressed.size(), 2u);
    EXPECT_EQ(compressed.substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(gunzip(compressed), plain);
    for (const auto& piece : sink.pieces) EXPECT_LE(piece.size(), GzipWriter::kChunk);
  }
}

TEST(GzipWriterTest, StopsAtTheFirstRefusedPiece) {
  RecordingSink sink(1);
  GzipWriter gzip(sink);
  std::string block = noise(100 * 1024);
  bool accepted = true;
  for (int i = 0; i < 10 && accepted; ++i) accepted = gzip.write(block);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(gzip.write("more"));
  EXPECT_FALSE(gzip.finish());
  EXPECT_EQ(sink.pieces.size(), 1u);
  EXPECT_EQ(sink.refused, 1);
}

}  // namespace
}  // namespace sfprom::exposition
