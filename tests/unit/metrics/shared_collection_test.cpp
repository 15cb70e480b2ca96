#include "metrics/shared_collection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "support/manual_clock.h"

namespace sfprom::metrics {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;

class VectorSink final : public Sink<Sample> {
 public:
  void yield(Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<Sample> samples;
};

// Counts its collections and yields the count; each collection waits until released.
class CountingCollector final : public Collector {
 public:
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    const int run = ++runs;
    runs.notify_all();
    release.wait();
    sink.yield(*newConstSample(desc_, MetricType::gauge, run));
  }
  // Collections begun; wait(n) returns once there are more than n.
  mutable std::atomic<int> runs{0};
  mutable std::shared_future<void> release;

 private:
  DescPtr desc_ = newDesc("runs", "collections so far", {});
};

const DescPtr kStamp = newDesc("collected_at", "when", {});

// The value of the inner collector's sample, and whether the timestamp came after it.
std::pair<double, bool> served(const SharedCollection& shared, const Deadline& deadline = {}) {
  VectorSink sink;
  shared.collect(sink, deadline);
  if (sink.samples.size() != 2) return {-1, false};
  return {sink.samples[0].value, sink.samples[1].desc == kStamp && sink.samples[1].value > 1.7e9};
}

TEST(SharedCollectionTest, ScrapesWithinTheIntervalShareOneCollection) {
  auto inner = std::make_shared<CountingCollector>();
  std::promise<void> release;
  inner->release = release.get_future().share();
  SharedCollection shared(inner, 60s, kStamp);

  // Three scrapes at once: one collects, the others wait for it.
  std::vector<std::future<std::pair<double, bool>>> scrapes;
  scrapes.push_back(std::async(std::launch::async, [&] { return served(shared); }));
  inner->runs.wait(0);
  for (int i = 0; i < 2; ++i)
    scrapes.push_back(std::async(std::launch::async, [&] { return served(shared); }));
  release.set_value();
  for (auto& scrape : scrapes) EXPECT_EQ(scrape.get(), std::make_pair(1.0, true));
  // Later, still within the interval: the same samples.
  EXPECT_EQ(served(shared), std::make_pair(1.0, true));
  EXPECT_EQ(inner->runs, 1);
}

TEST(SharedCollectionTest, AfterTheIntervalAScrapeCollectsAfresh) {
  auto inner = std::make_shared<CountingCollector>();
  std::promise<void> release;
  release.set_value();
  inner->release = release.get_future().share();
  ManualClock clock;
  SharedCollection shared(inner, 60s, kStamp, clock);
  EXPECT_EQ(served(shared).first, 1);
  clock.advance(60s - 1ns);
  EXPECT_EQ(served(shared).first, 1);
  clock.advance(1ns);
  EXPECT_EQ(served(shared).first, 2);
}

// A scrape waiting for another's collection stops waiting when its deadline passes or its scraper
// leaves, and gets the last completed collection.
TEST(SharedCollectionTest, AWaiterThatStopsWaitingGetsTheLastCompletedCollection) {
  struct Case {
    const char* name;
    bool leaves;  // the scraper leaves; else the deadline passes
  };
  for (const Case& c : {Case{"deadline passes", false}, Case{"scraper leaves", true}}) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<CountingCollector>();
    std::promise<void> first;
    first.set_value();
    inner->release = first.get_future().share();
    ManualClock clock;
    SharedCollection shared(inner, 1s, kStamp, clock);
    ASSERT_EQ(served(shared).first, 1);
    clock.advance(1s);

    std::promise<void> second;
    inner->release = second.get_future().share();
    auto collecting = std::async(std::launch::async, [&] { return served(shared); });
    inner->runs.wait(1);
    std::atomic<bool> gone{false};
    const Deadline deadline = Deadline::after(
        1h, [&] { return gone.load(); }, clock);
    auto waiting = std::async(std::launch::async, [&] { return served(shared, deadline); });
    ASSERT_TRUE(clock.awaitWaiter());
    if (c.leaves) {
      gone = true;
      clock.advance(1s);  // a waiter looks at its scraper again well within that
    } else {
      clock.advance(1h);
    }
    EXPECT_EQ(waiting.get().first, 1);  // gave up waiting: the older samples
    second.set_value();
    EXPECT_EQ(collecting.get().first, 2);
  }
}

TEST(SharedCollectionTest, DescribesTheInnerDescriptorsThenTheTimestamp) {
  auto inner = std::make_shared<CountingCollector>();
  SharedCollection shared(inner, 1s, kStamp);
  struct : Sink<DescPtr> {
    void yield(DescPtr desc) override { names.push_back(desc->name); }
    std::vector<std::string> names;
  } sink;
  shared.describe(sink);
  EXPECT_EQ(sink.names, (std::vector<std::string>{"runs", "collected_at"}));
}

}  // namespace
}  // namespace sfprom::metrics
