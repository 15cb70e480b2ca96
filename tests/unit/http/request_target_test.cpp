#include "http/request_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sfprom::http {
namespace {

TEST(RequestTargetTest, Table) {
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

TEST(RequestTargetTest, RefusesWhatIsNoRequestTarget) {
  for (const char* target : {"", "metrics", "/%zz", "/a%2", "1http://h/", "http:/h", "/a\tb", "/a\x7f"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(parseRequestTarget(target).has_value());
  }
}

}  // namespace
}  // namespace sfprom::http
