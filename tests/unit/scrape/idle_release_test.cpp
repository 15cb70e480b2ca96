#include "scrape/idle_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "support/manual_clock.h"

namespace sfprom::scrape {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using TimePoint = Clock::TimePoint;

// When each release ran, on the clock the test moves.
class Releases {
 public:
  explicit Releases(const Clock& clock) : clock_(clock) {}

  std::function<void()> recorder() {
    return [this] {
      std::lock_guard lock(mutex_);
      at_.push_back(clock_.now());
      ran_.notify_all();
    };
  }
  // The releases so far, once there are at least count of them (or after a bound that only a broken
  // release reaches).
  std::vector<TimePoint> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    ran_.wait_for(lock, 30s, [&] { return at_.size() >= count; });
    return at_;
  }

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable ran_;
  std::vector<TimePoint> at_;
};

// Release runs once the quiet time has passed after the last scrape of a burst, never while one
// runs, and again only after another scrape: each release is found at the very time it was due.
TEST(IdleReleaseTest, ReleasesOnceQuietAfterTheLastScrape) {
  ManualClock clock;
  Releases releases(clock);
  IdleRelease idle(20ms, releases.recorder(), clock);

  clock.advance(1h);  // nothing to release before any scrape
  idle.begin();
  idle.begin();
  idle.end();
  clock.advance(1h);  // one of two scrapes still running
  const TimePoint firstEnd = clock.now();
  idle.end();
  ASSERT_TRUE(clock.awaitWaiter(firstEnd + 20ms));
  clock.advance(19ms);
  clock.advance(1ms);
  EXPECT_EQ(releases.await(1), std::vector<TimePoint>{firstEnd + 20ms});

  clock.advance(1h);  // no new scrape: nothing to release
  const TimePoint burstEnd = clock.now();
  for (int i = 0; i < 5; ++i) {
    idle.begin();
    idle.end();
  }
  ASSERT_TRUE(clock.awaitWaiter(burstEnd + 20ms));
  clock.advance(20ms);
  EXPECT_EQ(releases.await(2), (std::vector<TimePoint>{firstEnd + 20ms, burstEnd + 20ms}));
}

// A scrape that begins during the quiet period postpones the release until quiet after it ends.
TEST(IdleReleaseTest, ANewScrapePostponesTheRelease) {
  ManualClock clock;
  Releases releases(clock);
  IdleRelease idle(150ms, releases.recorder(), clock);
  const TimePoint firstEnd = clock.now();
  idle.begin();
  idle.end();
  ASSERT_TRUE(clock.awaitWaiter(firstEnd + 150ms));
  clock.advance(50ms);
  idle.begin();
  clock.advance(1h);
  const TimePoint end = clock.now();
  idle.end();
  ASSERT_TRUE(clock.awaitWaiter(end + 150ms));
  clock.advance(150ms);
  EXPECT_EQ(releases.await(1), std::vector<TimePoint>{end + 150ms});
}

// Destroying it with a release pending neither blocks nor releases.
TEST(IdleReleaseTest, StopsPromptlyWithAReleasePending) {
  ManualClock clock;
  Releases releases(clock);
  {
    IdleRelease idle(1h, releases.recorder(), clock);
    idle.begin();
    idle.end();
  }
  EXPECT_EQ(releases.await(0), std::vector<TimePoint>{});
}

// The steady clock, as in production: the release comes once the scrape has ended.
TEST(IdleReleaseTest, ReleasesOnTheSteadyClock) {
  Releases releases(steadyClock());
  IdleRelease idle(0ms, releases.recorder());
  const TimePoint end = steadyClock().now();
  idle.begin();
  idle.end();
  const std::vector<TimePoint> ran = releases.await(1);
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_GE(ran[0], end);
}

}  // namespace
}  // namespace sfprom::scrape
