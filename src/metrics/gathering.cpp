#include "metrics/gathering.h"

#include <thread>
#include <utility>

#include "base/thread_census.h"
#include "metrics/family_builder.h"
#include "metrics/sample_queue.h"

namespace sfprom::metrics {

Gathered gather(std::span<const std::shared_ptr<const Collector>> collectors, const Deadline& deadline) {
  SampleQueue queue(kSampleQueueCapacity, collectors.size());
  std::vector<std::jthread> workers;
  workers.reserve(collectors.size());
  for (const auto& collector : collectors)
    workers.emplace_back([&queue, &collector, &deadline] {
      const CountedThread counted;
      collector->collect(queue, deadline);
      queue.producerDone();
    });

  FamilyBuilder builder;
  std::vector<Sample> batch;
  batch.reserve(kSampleQueueCapacity);
  while (queue.takeAll(batch))
    for (Sample& sample : batch) builder.add(std::move(sample));
  workers.clear();  // joins; every worker has already signalled that it is done
  return std::move(builder).finish();
}

}  // namespace sfprom::metrics
