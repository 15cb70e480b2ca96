#include <gtest/gtest.h>

#include "sfclient/utf8_repair.h"

namespace sfprom {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(SfclientUtf8Repair, Table) {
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
