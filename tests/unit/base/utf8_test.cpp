#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace sfprom {
namespace {

// Bytes are placed before, on and after the eight-byte steps the check takes over ASCII.
TEST(Utf8Test, ValidityTable) {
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
      {"abcdef\xc3\xa9" + ascii8, true},                            // é across the first step's end
      {"abcdefg\xc3\xa9" + ascii8, true},                           // é straddling it
      {"abcdefg\xe2\x82\xac" + ascii8 + "\xf0\x9f\x98\x80", true},  // € and an emoji
      {ascii8 + "\xc3", false},                                     // cut short at the end
      {"abcdefg\xe2\x82", false},
      {"\xc0\x80" + ascii8, false},  // overlong
      {"\xed\xa0\x80", false},       // surrogate
      {"\xf4\x90\x80\x80", false},   // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", true},    // U+10FFFF
      {"\xe0\xa0\x80", true},
      {"\xe0\x9f\xbf", false},  // overlong three-byte
      {"abcdefg\xc3"
       "a",
       false},                                  // continuation missing
      {std::string("abc\0defghij", 11), true},  // NUL is ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
}

#define FFFD "\xEF\xBF\xBD"

TEST(Utf8Test, RepairTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"é☃😀", "é☃😀"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
      {"a\xFF"
       "b",
       "a" FFFD "b"},
      {"\x80\x80", FFFD FFFD},  // lone continuation bytes, one each
      {"\xC3", FFFD},           // cut short at the end
      {"\xE2\x98"
       "x",
       FFFD "x"},  // a cut-short character is one replacement
      {"\xF0\x9F\x98", FFFD},
      {"\xC0\xAF", FFFD FFFD},                    // overlong "/"
      {"\xE0\x80\xAF", FFFD FFFD FFFD},           // overlong, second byte out of range
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // a surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // above U+10FFFF
      {"\xF5\xBF", FFFD FFFD},
      {"\xE2\x98\xE2\x98\x83", FFFD "☃"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(input));
    EXPECT_EQ(repairUtf8(input), expected);
  }
}

}  // namespace
}  // namespace sfprom
