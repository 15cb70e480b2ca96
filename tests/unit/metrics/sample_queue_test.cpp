#include "metrics/sample_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::metrics {
namespace {

// Producers that yield far more than the queue holds: the reader gets every sample once, each
// producer's in its order, never more than the capacity at a time.
TEST(SampleQueueTest, HandsOverEverythingInBoundedBatches) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {1, 3}, {10, 4}, {1000, 2}, {1000, 0}};
  constexpr int kPerProducer = 3000;
  for (const auto& [capacity, producers] : cases) {
    SCOPED_TRACE("capacity " + std::to_string(capacity) + ", producers " + std::to_string(producers));
    SampleQueue queue(capacity, producers);
    std::vector<DescPtr> descs;
    for (std::size_t p = 0; p < producers; ++p) descs.push_back(newDesc("p" + std::to_string(p), "", {}));
    std::vector<std::jthread> threads;
    for (const DescPtr& desc : descs)
      threads.emplace_back([&queue, desc] {
        for (int i = 0; i < kPerProducer; ++i) queue.yield(testing::sampleOf(desc, MetricType::gauge, i));
        queue.producerDone();
      });

    std::vector<int> next(producers, 0);
    std::vector<Sample> batch;
    std::size_t largest = 0;
    while (queue.takeAll(batch)) {
      largest = std::max(largest, batch.size());
      for (const Sample& sample : batch) {
        std::size_t p = std::stoul(sample.desc->name.substr(1));
        EXPECT_EQ(sample.value, next[p]++);
      }
    }
    EXPECT_TRUE(batch.empty());
    EXPECT_LE(largest, capacity);
    for (int count : next) EXPECT_EQ(count, kPerProducer);
  }
}

}  // namespace
}  // namespace sfprom::metrics
