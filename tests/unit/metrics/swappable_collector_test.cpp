#include "metrics/swappable_collector.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "support/metrics_fixtures.h"

namespace sfprom::metrics {
namespace {

class DescSink final : public Sink<DescPtr> {
 public:
  void yield(DescPtr desc) override { names.push_back(desc->name); }
  std::vector<std::string> names;
};

// Yields one sample of its own metric; with a gate, only once the gate opens.
class NamedCollector final : public Collector {
 public:
  explicit NamedCollector(std::string name, bool waits = false)
      : desc_(newDesc(std::move(name), "", {})), waits_(waits) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    if (gate.valid()) {
      started.set_value();
      gate.wait();
    }
    sink.yield(*newConstSample(desc_, MetricType::gauge, 1));
  }
  [[nodiscard]] bool waits() const override { return waits_; }

  mutable std::promise<void> started;
  std::shared_future<void> gate;

 private:
  DescPtr desc_;
  bool waits_;
};

std::vector<std::string> collectedNames(const Collector& collector) {
  testing::SampleList sink;
  collector.collect(sink, {});
  std::vector<std::string> names;
  for (const Sample& sample : sink.samples) names.push_back(sample.desc->name);
  return names;
}

TEST(SwappableCollectorTest, DescribesAndCollectsTheCollectorInForce) {
  SwappableCollector swappable(std::make_shared<NamedCollector>("first"));
  auto second = std::make_shared<NamedCollector>("second", true);
  for (bool swapped : {false, true}) {
    SCOPED_TRACE(swapped);
    if (swapped) swappable.swap(second);
    const std::string name = swapped ? "second" : "first";
    DescSink descs;
    swappable.describe(descs);
    EXPECT_EQ(descs.names, std::vector<std::string>{name});
    EXPECT_EQ(collectedNames(swappable), std::vector<std::string>{name});
    EXPECT_EQ(swappable.waits(), swapped);
  }
  EXPECT_EQ(swappable.current(), second);
}

TEST(SwappableCollectorTest, ACollectionInFlightKeepsTheCollectorItStartedWith) {
  auto first = std::make_shared<NamedCollector>("first");
  std::promise<void> open;
  first->gate = open.get_future().share();
  std::weak_ptr<const Collector> watched = first;
  std::future<void> started = first->started.get_future();
  SwappableCollector swappable(std::move(first));

  std::future<std::vector<std::string>> inFlight =
      std::async(std::launch::async, [&] { return collectedNames(swappable); });
  started.wait();
  swappable.swap(std::make_shared<NamedCollector>("second"));
  // A collection begun after the swap gets the new one; the one in flight still holds the old one.
  EXPECT_EQ(collectedNames(swappable), std::vector<std::string>{"second"});
  EXPECT_FALSE(watched.expired());
  open.set_value();
  EXPECT_EQ(inFlight.get(), std::vector<std::string>{"first"});
  // Released with the last collection that used it.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace sfprom::metrics
