#include <gtest/gtest.h>

#include <string>

#include "metrics/utf8.h"

namespace sfprom::metrics {
namespace {

// Bytes are placed before, on and after the eight-byte steps the check takes over ASCII.
TEST(MetricsUtf8Test, ValidityTable) {
  const std::string ascii8 = "abcdefgh";
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"abcdefg", true},
      {ascii8, true},
      {ascii8 + "i", true},
      {ascii8 + ascii8, true},
      {"\xff", false},
      {"abcdefg\xff", false},
      {ascii8 + "\xff", false},
      {ascii8 + "abcdefg\xff", false},
      {ascii8 + ascii8 + "\xff", false},
      {"abcdef\xc3\xa9" + ascii8, true},             // é across the first step's end
      {"abcdefg\xc3\xa9" + ascii8, true},            // é straddling it
      {"abcdefg\xe2\x82\xac" + ascii8 + "\xf0\x9f\x98\x80", true},  // € and an emoji
      {ascii8 + "\xc3", false},                      // cut short at the end
      {"abcdefg\xe2\x82", false},
      {"\xc0\x80" + ascii8, false},                  // overlong
      {"\xed\xa0\x80", false},                       // surrogate
      {"\xf4\x90\x80\x80", false},                   // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", true},                    // U+10FFFF
      {"\xe0\xa0\x80", true},
      {"\xe0\x9f\xbf", false},                       // overlong three-byte
      {"abcdefg\xc3" "a", false},                    // continuation missing
      {std::string("abc\0defghij", 11), true},       // NUL is ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace sfprom::metrics
