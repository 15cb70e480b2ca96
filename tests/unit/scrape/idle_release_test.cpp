#include "scrape/idle_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sfprom::scrape {
namespace {

using namespace std::chrono_literals;

// Waits, boundedly, until count reaches want; gives the count seen last.
int awaitCount(const std::atomic<int>& count, int want) {
  for (int i = 0; i < 400 && count.load() < want; ++i) std::this_thread::sleep_for(5ms);
  return count.load();
}

// Release runs once after the last scrape of a burst, never while one runs, and again only after
// another scrape.
TEST(IdleReleaseTest, ReleasesOnceQuietAfterTheLastScrape) {
  std::atomic<int> releases{0};
  IdleRelease idle(20ms, [&] { ++releases; });

  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(releases.load(), 0) << "nothing to release before any scrape";

  idle.begin();
  idle.begin();
  idle.end();  // one of two scrapes still running
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(releases.load(), 0) << "released while a scrape was running";
  idle.end();
  EXPECT_EQ(awaitCount(releases, 1), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(releases.load(), 1) << "released again without a new scrape";

  for (int i = 0; i < 5; ++i) {
    idle.begin();
    idle.end();
  }
  EXPECT_EQ(awaitCount(releases, 2), 2);
}

// A scrape that begins during the quiet period postpones the release until after it ends.
TEST(IdleReleaseTest, ANewScrapePostponesTheRelease) {
  std::atomic<int> releases{0};
  IdleRelease idle(150ms, [&] { ++releases; });
  idle.begin();
  idle.end();
  std::this_thread::sleep_for(50ms);
  idle.begin();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(releases.load(), 0);
  idle.end();
  EXPECT_EQ(awaitCount(releases, 1), 1);
}

// Destroying it with a release pending neither blocks nor releases.
TEST(IdleReleaseTest, StopsPromptlyWithAReleasePending) {
  std::atomic<int> releases{0};
  {
    IdleRelease idle(1h, [&] { ++releases; });
    idle.begin();
    idle.end();
  }
  EXPECT_EQ(releases.load(), 0);
}

}  // namespace
}  // namespace sfprom::scrape
