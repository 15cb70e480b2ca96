#include "base/percent_escape.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sfprom {
namespace {

TEST(PercentEscapeTest, UnescapeTable) {
  struct Case {
    std::string escaped;
    std::optional<std::string> decoded;  // nullopt: undecodable
  };
  const Case kCases[] = {
      {"/metrics", "/metrics"},        {"/metr%69cs", "/metrics"},
      {"/metr%6Fcs", "/metrocs"},      {"/a%2Fb", "/a/b"},
      {"/%c3%a9%C3%A9", "/éé"},        {"/a+b", "/a+b"},
      {"/%00", std::string("/\0", 2)}, {"/%zz", std::nullopt},
      {"/%4", std::nullopt},           {"/%", std::nullopt},
      {"/%%41", std::nullopt},         {"/%g1", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.escaped);
    Result<std::string> decoded = unescapePath(c.escaped);
    if (c.decoded)
      EXPECT_EQ(decoded, *c.decoded);
    else
      EXPECT_FALSE(decoded.has_value());
  }
}

TEST(PercentEscapeTest, EscapePathKeepsItsSetAndWritesEveryOtherByteInUpperCaseHex) {
  struct Case {
    std::string path;
    const char* escaped;
  };
  const Case kCases[] = {
      {"/AZaz09-._~$&+,/:;=@", "/AZaz09-._~$&+,/:;=@"},
      {"/a b?c#d%e", "/a%20b%3Fc%23d%25e"},
      {"!\"'()*<>[\\]^`{|}", "%21%22%27%28%29%2A%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"/é\x7f", "/%C3%A9%7F"},
      {std::string("\0\n", 2), "%00%0A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(escapePath(c.path), c.escaped);
    EXPECT_EQ(unescapePath(c.escaped), c.path);
  }
}

TEST(PercentEscapeTest, EscapeNonAsciiWritesHighBytesInLowerCaseHexOnly) {
  EXPECT_EQ(escapeNonAscii("/mé trics?a=1&b=%20\xff"), "/m%c3%a9 trics?a=1&b=%20%ff");
}

TEST(PercentEscapeTest, StatementTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abcXYZ0189", "abcXYZ0189"},
      {"-._~$&+:=@", "-._~$&+:=@"},
      {"SELECT Status, COUNT(Id) FROM Case WHERE Status != 'Closed'",
       "SELECT%20Status%2C%20COUNT%28Id%29%20FROM%20Case%20WHERE%20Status%20%21=%20%27Closed%27"},
      {"Owner.Name Owner", "Owner.Name%20Owner"},
      {"\"#%/;<>?[\\]^`{|}", "%22%23%25%2F%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {"*()!',", "%2A%28%29%21%27%2C"},
      {"\t\n\r", "%09%0A%0D"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"Catégorie", "Cat%C3%A9gorie"},
      {"☃", "%E2%98%83"},
      {"\xff\xfe", "%FF%FE"},
  };
  for (const auto& [statement, expected] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(escapeStatement(statement), expected);
  }
}

}  // namespace
}  // namespace sfprom
