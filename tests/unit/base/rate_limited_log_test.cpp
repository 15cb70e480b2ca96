#include "base/rate_limited_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace sfprom {
namespace {

using std::chrono::milliseconds;

// The limiter on a clock the test moves, writing into a list.
struct Driven {
  RateLimitedLog::Clock::time_point now{};
  std::vector<std::string> lines;
  RateLimitedLog log{std::chrono::seconds(1), [this] { return now; },
                     [this](std::string_view line) { lines.emplace_back(line); }};
};

TEST(RateLimitedLogTest, FoldsEventsWithinTheIntervalIntoTheNextLine) {
  // Each step: time since the start, then the line written for the event, "" when it is counted.
  const struct {
    int atMs;
    std::string message, written;
  } steps[] = {
      {0, "first", "first"},  // the first event of all is written exactly
      {1, "a", ""},
      {500, "b", ""},
      {999, "c", ""},
      {1000, "second", "second (and 3 more since the last line)"},
      {1999, "d", ""},
      {2999, "third", "third (and 1 more since the last line)"},
      {60'000, "after a quiet minute", "after a quiet minute"},  // nothing folded: exact again
      {60'001, "e", ""},
      {60'002, "f", ""},
      {3'600'000, "an hour later", "an hour later (and 2 more since the last line)"},
  };
  Driven d;
  std::size_t expectedLines = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.message);
    d.now = RateLimitedLog::Clock::time_point{} + milliseconds(step.atMs);
    d.log.log(step.message);
    if (!step.written.empty()) ++expectedLines;
    ASSERT_EQ(d.lines.size(), expectedLines);
    if (!step.written.empty()) {
      EXPECT_EQ(d.lines.back(), step.written);
    }
  }
}

TEST(RateLimitedLogTest, AFloodAtOneInstantWritesOneLineAndCountsTheRest) {
  Driven d;
  for (int i = 0; i < 10'000; ++i)
    d.log.log("http: TLS handshake error from 127.0.0.1:" + std::to_string(i) + ": x");
  ASSERT_EQ(d.lines, std::vector<std::string>{"http: TLS handshake error from 127.0.0.1:0: x"});
  d.now += std::chrono::seconds(1);
  d.log.log("next");
  EXPECT_EQ(d.lines.back(), "next (and 9999 more since the last line)");
}

}  // namespace
}  // namespace sfprom
