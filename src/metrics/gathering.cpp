#include "metrics/gathering.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/thread_census.h"
#include "metrics/family_builder.h"
#include "metrics/sample_queue.h"

namespace sfprom::metrics {

namespace {

// Hands each sample of a collector that runs on the gathering's thread straight to the builder.
class BuilderSink final : public Sink<Sample> {
 public:
  explicit BuilderSink(FamilyBuilder& builder) : builder_(builder) {}
  void yield(Sample sample) override { builder_.add(std::move(sample)); }

 private:
  FamilyBuilder& builder_;
};

}  // namespace

Gathered gather(std::span<const std::shared_ptr<const Collector>> collectors, const Deadline& deadline) {
  const auto waiting =
      std::count_if(collectors.begin(), collectors.end(), [](const auto& c) { return c->waits(); });
  if (waiting <= 1) {
    // Nothing to wait for at the same time: every collector runs here, the one that waits (if any)
    // last, so that samples arrive in the same order as when it runs on a thread of its own.
    FamilyBuilder builder;
    BuilderSink direct(builder);
    for (const auto& collector : collectors)
      if (!collector->waits()) collector->collect(direct, deadline);
    for (const auto& collector : collectors)
      if (collector->waits()) collector->collect(direct, deadline);
    return std::move(builder).finish();
  }
  SampleQueue queue(kSampleQueueCapacity, static_cast<std::size_t>(waiting));
  std::vector<std::jthread> workers;
  workers.reserve(static_cast<std::size_t>(waiting));
  for (const auto& collector : collectors)
    if (collector->waits())
      workers.emplace_back([&queue, &collector, &deadline] {
        const CountedThread counted;
        collector->collect(queue, deadline);
        queue.producerDone();
      });

  FamilyBuilder builder;
  // The threads above may fill the queue meanwhile; they wait for room until it is read below.
  BuilderSink direct(builder);
  for (const auto& collector : collectors)
    if (!collector->waits()) collector->collect(direct, deadline);

  std::vector<Sample> batch;
  batch.reserve(kSampleQueueCapacity);
  while (queue.takeAll(batch))
    for (Sample& sample : batch) builder.add(std::move(sample));
  workers.clear();  // joins; every worker has already signalled that it is done
  return std::move(builder).finish();
}

}  // namespace sfprom::metrics
