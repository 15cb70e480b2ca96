#include "http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http/path_template.h"
#include "support/recording_writer.h"

namespace sfprom::http {
namespace {

using testing::RecordingWriter;
using testing::requestFor;
using Values = std::vector<std::string>;

TEST(PathTemplateTest, Matching) {
  struct Case {
    const char* pathTemplate;
    const char* path;
    std::optional<Values> values;  // nullopt: no match
  };
  const Case kCases[] = {
      {"/metrics", "/metrics", Values{}},
      {"/metrics", "/metrics/", std::nullopt},
      {"/metrics", "/metricsx", std::nullopt},
      // A path that is not UTF-8: a variable takes any bytes but "/".
      {"/{name}", "/\xff", Values{"\xff"}},
      {"/{name}",
       "/a\xff"
       "b",
       Values{"a\xff"
              "b"}},
      {"/{name}", "/a\xff/b", std::nullopt},
      {"/mét{r}ics", "/mét\xffics", Values{"\xff"}},
      {"/metrics", "/x/metrics", std::nullopt},
      {"/stats.txt", "/stats.txt", Values{}},
      {"/stats.txt", "/statsXtxt", std::nullopt},
      {"/a+b*(c)?[d]|^$\\", "/a+b*(c)?[d]|^$\\", Values{}},
      {"/a+b", "/aab", std::nullopt},
      {"/{name}", "/test", Values{"test"}},
      {"/{name}", "/", std::nullopt},
      {"/{name}", "/a/b", std::nullopt},
      {"/{a}/{b}", "/x/y", Values{"x", "y"}},
      {"/{id:[0-9]{2}}", "/42", Values{"42"}},
      {"/{id:[0-9]{2}}", "/423", std::nullopt},
      {"/{id:[0-9]{2}}", "/4", std::nullopt},
      {"/{x:(?:a)}", "/a", Values{"a"}},
      {"/{x:a|b}c", "/bc", Values{"b"}},
      {"/{x:a|b}c", "/a", std::nullopt},
      {"/{x:.*}", "/any/thing/", Values{"any/thing/"}},
      {"/files/{path:.+}.{ext}", "/files/a/b.tar.gz", Values{"a/b.tar", "gz"}},
      {"/mét{r}ics", "/métrics", Values{"r"}},
      {"/{x}", "/line\n", Values{"line\n"}},
      {"/end", "/end\n", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pathTemplate) + " against " + c.path);
    PathTemplate compiled(c.pathTemplate);
    ASSERT_TRUE(compiled.ok());
    EXPECT_FALSE(compiled.hasCaptureGroups());
    EXPECT_EQ(compiled.match(c.path), c.values);
  }
}

TEST(PathTemplateTest, InvalidTemplatesNeverMatch) {
  // Each is tried against the path it would most plausibly mean.
  struct Case {
    const char* pathTemplate;
    const char* path;
  };
  const Case kCases[] = {
      {"/{", "/{"},      {"/}", "/}"},         {"/{a}}", "/x}"},         {"/{{a}", "/x"},
      {"/{}", "/x"},     {"/{:[a-z]+}", "/x"}, {"/{x:}", "/x"},          {"/{x:[a-}", "/x"},
      {"/{x:a)}", "/a"}, {"/{x:(a}", "/a"},    {"/bad\xff", "/bad\xff"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pathTemplate);
    PathTemplate compiled(c.pathTemplate);
    EXPECT_FALSE(compiled.ok());
    EXPECT_FALSE(compiled.hasCaptureGroups());
    EXPECT_EQ(compiled.match(c.path), std::nullopt);
  }
}

TEST(PathTemplateTest, CaptureGroupsAreDetected) {
  for (const char* pathTemplate : {"/{x:(a)}", "/{x:(?P<n>a)}", "/{a}/{b:(x|y)z}", "/{x:((?:a))}"}) {
    SCOPED_TRACE(pathTemplate);
    EXPECT_TRUE(PathTemplate(pathTemplate).hasCaptureGroups());
  }
}

// Dispatch through a table of three routes, each handler answering with its own name.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* pathTemplate : {"/metrics", "/", "/{name}", "/metrics"}) {
      std::string name = pathTemplate;
      ASSERT_TRUE(router.add(pathTemplate, [name, n = routes++](ResponseWriter& w, const Request&) {
        w.write(std::to_string(n) + " " + name);
      }));
    }
  }
  RecordingWriter serve(const char* method, const char* path, const char* target = "") {
    RecordingWriter w;
    router.serve(w, requestFor(method, path, target));
    return w;
  }
  Router router;
  int routes = 0;
};

TEST_F(RouterTest, FirstMatchInTableOrderWhateverTheMethod) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
  };
  const Case kCases[] = {
      {"GET", "/metrics", "0 /metrics"},    {"POST", "/metrics", "0 /metrics"},
      {"delete", "/metrics", "0 /metrics"}, {"GET", "/", "1 /"},
      {"HEAD", "/test", "2 /{name}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    RecordingWriter w = serve(c.method, c.path);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, c.body);
  }
}

TEST_F(RouterTest, UnmatchedPathsGetTheNotFoundReply) {
  for (const char* path : {"/metrics/", "/a/b", "/test/"}) {
    SCOPED_TRACE(path);
    RecordingWriter w = serve("GET", path);
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "404 page not found\n");
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(RouterTest, UncleanPathsAreRedirectedToTheirCleanForm) {
  struct Case {
    const char* path;    // decoded
    const char* target;  // as sent
    const char* location;
  };
  const Case kCases[] = {
      {"//metrics", "//metrics", "/metrics"},
      {"/./metrics", "/./metrics", "/metrics"},
      {"/x/../metrics", "/x/../metrics?a=1", "/metrics?a=1"},
      {"/x/../metrics", "/x/../metrics?", "/metrics?"},
      {"/metrics//", "/metrics//", "/metrics/"},
      {"/a//b c", "/a//b%20c?q=%20 x", "/a/b%20c?q=%20 x"},
      {"//$&+,:;=@-._~!*'()", "//$&+,:;=@-._~!*'()", "/$&+,:;=@-._~%21%2A%27%28%29"},
      {"//é?#", "//%C3%A9%3F%23", "/%C3%A9%3F%23"},
      {"//metrics", "http://example.com//metrics?x", "http://example.com/metrics?x"},
      {"", "http://example.com", "http://example.com/"},
      {"*", "*", "/%2A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    for (const char* method : {"GET", "POST"}) {
      RecordingWriter w = serve(method, c.path, c.target);
      EXPECT_EQ(w.status, 301);
      EXPECT_EQ(w.header("Location"), c.location);
      EXPECT_EQ(w.body, "");
    }
  }
}

TEST(RouterAddTest, CaptureGroupsAreRefusedWithTheMessageToStopOn) {
  Router router;
  Status added = router.add("/{x:(a)}", [](ResponseWriter&, const Request&) {});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message,
            "route /{x:(a)} contains capture groups in its regexp. Only non-capturing groups are accepted: "
            "e.g. (?:pattern) instead of (pattern)");
}

TEST(RouterAddTest, AnInvalidTemplateStaysInTheTableAndNeverMatches) {
  Router router;
  bool reached = false;
  ASSERT_TRUE(router.add("/{metrics", [&](ResponseWriter&, const Request&) { reached = true; }));
  ASSERT_TRUE(router.add("/{x}", [](ResponseWriter& w, const Request&) { w.write("second"); }));
  RecordingWriter w;
  router.serve(w, requestFor("GET", "/{metrics"));
  EXPECT_FALSE(reached);
  EXPECT_EQ(w.body, "second");
}

}  // namespace
}  // namespace sfprom::http
