#include "http/reload_endpoint.h"

#include <gtest/gtest.h>

#include "support/recording_writer.h"

namespace sfprom::http {
namespace {

using testing::RecordingWriter;
using testing::requestFor;

TEST(ReloadEndpointTest, PostReloadsAndTellsHowItWent) {
  struct Case {
    const char* method;
    bool usable;  // what the reload finds
    int status;
    const char* body;
    const char* allow;  // nullptr: no Allow header
    int reloads;
  };
  const Case kCases[] = {
      {"POST", true, 200, "configuration reloaded\n", nullptr, 1},
      {"POST", false, 500, "configuration error: q.yml:3:5: unknown key \"nmae\"\n", nullptr, 1},
      {"GET", true, 405, "405 method not allowed\n", "POST", 0},
      {"HEAD", true, 405, "405 method not allowed\n", "POST", 0},
      {"PUT", true, 405, "405 method not allowed\n", "POST", 0},
      {"post", true, 405, "405 method not allowed\n", "POST", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + (c.usable ? " usable" : " unusable"));
    int reloads = 0;
    Handler handler = newReloadHandler([&]() -> Status {
      ++reloads;
      if (c.usable) return {};
      return fail(ErrorCode::invalidArgument, "configuration error: q.yml:3:5: unknown key \"nmae\"");
    });
    RecordingWriter w;
    handler(w, requestFor(c.method, "/-/reload"));
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header("Allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt);
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace sfprom::http
