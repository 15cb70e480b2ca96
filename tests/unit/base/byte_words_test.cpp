#include "base/byte_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sfprom {
namespace {

// Bytes that are all different and that have their high bit set or not.
std::string distinctBytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(0x11 * (i + 1) + (i % 2 ? 0x80 : 0));
  return bytes;
}

// The first byte in the low byte, whatever the length: the word that a byte-by-byte reading makes.
TEST(ByteWordsTest, LoadsPutTheFirstByteLowest) {
  const std::string bytes = distinctBytes(8);
  for (std::size_t n = 0; n <= 8; ++n) {
    SCOPED_TRACE(n);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < n; ++i)
      expected |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    EXPECT_EQ(n == 8 ? loadWord(bytes.data()) : loadShortWord(bytes.data(), n), expected);
  }
  EXPECT_EQ(loadWord("abcdefghij" + 1), loadWord("bcdefghi"));  // unaligned
}

// Words compare as their texts do, a text that ends first taking zeros: a prefix is never above.
TEST(ByteWordsTest, BigEndianWordsOrderAsTheirBytes) {
  const std::vector<std::string_view> ordered = {
      "",
      std::string_view("\0", 1),
      "a",
      "ab",
      "abcdefg",
      "abcdefgh",
      "abcdefh",
      "a\x7f",
      "a\x80",
      "b",
      "\x7f",
      "\x80",
      "\xff\xff\xff\xff\xff\xff\xff\xfe",
      "\xff\xff\xff\xff\xff\xff\xff\xff",
  };
  for (std::size_t i = 0; i < ordered.size(); ++i)
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      SCOPED_TRACE(::testing::Message() << i << " " << j);
      const std::uint64_t a = bigEndianWord(ordered[i]), b = bigEndianWord(ordered[j]);
      // "" and "\0" are the same word: the sorter tells them apart by how many bytes each holds.
      if (i + j == 1)
        EXPECT_EQ(a, b);
      else
        EXPECT_EQ(a < b, i < j);
    }
  EXPECT_EQ(bigEndianWord("abcdefghXYZ"), bigEndianWord("abcdefgh"));  // only the first eight count
}

TEST(ByteWordsTest, WordHasByteFindsItAtEveryPlace) {
  for (const char c : {'\0', '\n', '"', '\\', '\x80', '\xff'})
    for (std::size_t at = 0; at < 8; ++at) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(static_cast<unsigned char>(c)) << " at " << at);
      std::string bytes = "abcdefgh";
      EXPECT_FALSE(wordHasByte(loadWord(bytes.data()), c));
      bytes[at] = c;
      EXPECT_TRUE(wordHasByte(loadWord(bytes.data()), c));
      // Bytes one above or below c, which borrow or carry into their neighbours, are not c.
      bytes[at] = static_cast<char>(c + 1);
      if (at < 7) bytes[at + 1] = static_cast<char>(c - 1);
      EXPECT_FALSE(wordHasByte(loadWord(bytes.data()), c));
    }
}

// Every length around the word sizes: exactly the n bytes arrive, and nothing around them moves.
TEST(ByteWordsTest, CopyBytesCopiesExactlyTheBytes) {
  std::string from(40, '\0');
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<char>('a' + i % 26);
  for (std::size_t n = 0; n <= from.size(); ++n) {
    SCOPED_TRACE(n);
    std::string to(from.size() + 16, '#');
    copyBytes(to.data() + 8, from.data(), n);
    EXPECT_EQ(to, std::string(8, '#') + from.substr(0, n) + std::string(from.size() + 8 - n, '#'));
  }
}

}  // namespace
}  // namespace sfprom
