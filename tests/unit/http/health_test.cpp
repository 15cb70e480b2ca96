#include "http/health.h"

#include <gtest/gtest.h>

#include "support/recording_writer.h"

namespace sfprom::http {
namespace {

using testing::RecordingWriter;
using testing::requestFor;

TEST(HealthTest, GetAndHeadOnly) {
  struct Case {
    const char* method;
    int status;
    const char* body;
    const char* allow;  // nullptr: no Allow header
  };
  const Case kCases[] = {
      {"GET", 200, "Healthy", nullptr},
      {"HEAD", 200, "Healthy", nullptr},  // the server drops the body of a HEAD answer
      {"POST", 405, "405 method not allowed\n", "GET, HEAD"},
      {"get", 405, "405 method not allowed\n", "GET, HEAD"},
  };
  Handler health = newHealthHandler();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.method);
    RecordingWriter w;
    health(w, requestFor(c.method, "/-/healthy"));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
  }
}

}  // namespace
}  // namespace sfprom::http
