#include "base/byte_words.h"

#include <gtest/gtest.h>

#include <string>

namespace sfprom {
namespace {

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
