#include "http/path_clean.h"

#include <gtest/gtest.h>

namespace sfprom::http {
namespace {

TEST(PathCleanTest, Table) {
  struct Case {
    const char* path;
    const char* clean;
  };
  static const Case kCases[] = {
      {"", "/"},
      {"/", "/"},
      {"metrics", "/metrics"},
      {"/metrics", "/metrics"},
      {"//metrics", "/metrics"},
      {"///a//b", "/a/b"},
      {"/./metrics", "/metrics"},
      {"/metrics/.", "/metrics"},
      {"/x/../metrics", "/metrics"},
      {"/a/b/../../c", "/c"},
      {"/..", "/"},
      {"/../../metrics", "/metrics"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/metrics/", "/metrics/"},
      {"/metrics//", "/metrics/"},
      {"//", "/"},
      {"/a/./b/./", "/a/b/"},
      {"/.../a", "/.../a"},
      {"/..a/b..", "/..a/b.."},
      {"a/../../b/", "/b/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cleanPath(c.path), c.clean);
  }
}

TEST(PathCleanTest, CleanFormIsAFixedPoint) {
  for (const char* path : {"/a//b/../c/", "x/./y", "/../", "/m/"}) {
    SCOPED_TRACE(path);
    std::string once = cleanPath(path);
    EXPECT_EQ(cleanPath(once), once);
  }
}

}  // namespace
}  // namespace sfprom::http
