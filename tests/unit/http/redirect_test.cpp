#include "http/redirect.h"

#include <gtest/gtest.h>

#include <string>

#include "support/recording_writer.h"

namespace sfprom::http {
namespace {

using testing::RecordingWriter;
using testing::requestFor;

TEST(RedirectTest, Table) {
  struct Case {
    const char* target;
    const char* normal;
  };
  const Case kCases[] = {
      {"/metrics", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"//", "/"},
      {"///metrics", "/metrics"},
      {"/a/./b/../c//d", "/a/c/d"},
      {"/x/../m?a=/../b", "/m?a=/../b"},
      {"/m?", "/m?"},
      {"/a//b/?q", "/a/b/?q"},
      {"/mé trics", "/mé trics"},
      {"/{x}", "/{x}"},
      // A host, not a path.
      {"//metrics", "//metrics"},
      {"//host/a/../b", "//host/a/../b"},
      {"//?x", "/?x"},
      // No valid URL reference: left as it is.
      {"/a//%zz", "/a//%zz"},
      {"/a//b?%4", "/a//b?%4"},
      {"/a//\x01", "/a//\x01"},
      {"/a//\x7f", "/a//\x7f"},
      {"/a//%41", "/a/%41"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(normaliseRedirectTarget(c.target), c.normal);
  }
}

TEST(RedirectTest, ByMethod) {
  struct Case {
    const char* method;
    bool contentType;
    bool body;
  };
  const Case kCases[] = {
      {"GET", true, true},      {"HEAD", true, false},     {"POST", false, false}, {"PUT", false, false},
      {"DELETE", false, false}, {"OPTIONS", false, false}, {"get", false, false},  {"Head", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    RecordingWriter w;
    redirect(w, requestFor(c.method, "/"), "/metrics", 308);
    EXPECT_EQ(w.status, 308);
    EXPECT_EQ(w.header("Location"), "/metrics");
    EXPECT_EQ(w.header("Content-Type"),
              c.contentType ? std::optional<std::string>("text/html; charset=utf-8") : std::nullopt);
    EXPECT_EQ(w.body, c.body ? "<a href=\"/metrics\">Permanent Redirect</a>.\n\n" : "");
  }
}

TEST(RedirectTest, LocationEscapesHighBytesWhileTheLinkEscapesHtml) {
  struct Case {
    const char* target;
    const char* location;
    const char* body;
  };
  const Case kCases[] = {
      {"/mé", "/m%c3%a9", "<a href=\"/mé\">Permanent Redirect</a>.\n\n"},
      {"/a b&c", "/a b&c", "<a href=\"/a b&amp;c\">Permanent Redirect</a>.\n\n"},
      {"/<\"'>", "/<\"'>", "<a href=\"/&lt;&#34;&#39;&gt;\">Permanent Redirect</a>.\n\n"},
      {"//x/../é", "//x/../%c3%a9", "<a href=\"//x/../é\">Permanent Redirect</a>.\n\n"},
      // Bytes a header cannot carry as they are: control bytes anywhere, spaces at the end.
      {"/a ", "/a%20", "<a href=\"/a \">Permanent Redirect</a>.\n\n"},
      {"/a b\t", "/a b%09", "<a href=\"/a b\t\">Permanent Redirect</a>.\n\n"},
      {"/a\r\nX: y", "/a%0d%0aX: y", "<a href=\"/a\r\nX: y\">Permanent Redirect</a>.\n\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    RecordingWriter w;
    redirect(w, requestFor("GET", "/"), c.target, 308);
    EXPECT_EQ(w.header("Location"), c.location);
    EXPECT_EQ(w.body, c.body);
  }
}

TEST(RedirectTest, TheQueryOfTheRequestIsNotCarriedOver) {
  RecordingWriter w;
  redirect(w, requestFor("GET", "/", "/?a=1"), "/metrics", 308);
  EXPECT_EQ(w.header("Location"), "/metrics");
}

}  // namespace
}  // namespace sfprom::http
