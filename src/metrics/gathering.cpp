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
  // Threads only when there is something to wait for at the same time; a single collector that waits
  // runs here after the others, so that samples arrive in the same order either way.
  const bool threads = waiting > 1;
  SampleQueue queue(threads ? kSampleQueueCapacity : 0, threads ? static_cast<std::size_t>(waiting) : 0);
  std::vector<std::jthread> workers;
  if (threads)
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
  for (const auto& collector : collectors)
    if (!threads && collector->waits()) collector->collect(direct, deadline);

  std::vector<Sample> batch;
  while (queue.takeAll(batch))
    for (Sample& sample : batch) builder.add(std::move(sample));
  workers.clear();  // joins; every worker has already signalled that it is done
  return std::move(builder).finish();
}

}  // namespace sfprom::metrics
