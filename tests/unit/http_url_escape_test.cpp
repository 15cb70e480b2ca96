#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/request_target.h"
#include "http/url_escape.h"

namespace sfprom::http {
namespace {

TEST(UnescapePath, Table) {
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

TEST(EscapePath, KeepsItsSetAndWritesEveryOtherByteInUpperCaseHex) {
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

TEST(EscapeNonAscii, WritesHighBytesInLowerCaseHexOnly) {
  EXPECT_EQ(escapeNonAscii("/mé trics?a=1&b=%20\xff"), "/m%c3%a9 trics?a=1&b=%20%ff");
}

TEST(ParseRequestTarget, Table) {
  struct Case {
    const char* target;
    const char* origin;
    const char* path;
    const char* rawQuery;
    bool hasQuery;
  };
  const Case kCases[] = {
      {"/metrics", "", "/metrics", "", false},
      {"/metrics?", "", "/metrics", "", true},
      {"/metr%69cs?a=%zz&b", "", "/metrics", "a=%zz&b", true},
      {"/a?b?c", "", "/a", "b?c", true},
      {"/a#b", "", "/a#b", "", false},
      {"http://example.com:80/m%20x?q", "http://example.com:80", "/m x", "q", true},
      {"https://h?q", "https://h", "", "q", true},
      {"http://h", "http://h", "", "", false},
      {"*", "", "*", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    Result<RequestTarget> parts = parseRequestTarget(c.target);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->origin, c.origin);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->rawQuery, c.rawQuery);
    EXPECT_EQ(parts->hasQuery, c.hasQuery);
  }
}

TEST(ParseRequestTarget, RefusesWhatIsNoRequestTarget) {
  for (const char* target : {"", "metrics", "/%zz", "/a%2", "1http://h/", "http:/h", "/a\tb", "/a\x7f"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(parseRequestTarget(target).has_value());
  }
}

}  // namespace
}  // namespace sfprom::http
