// The queue between the collectors' worker threads and the gathering thread of one gathering.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "metrics/collector.h"

namespace sfprom::metrics {

// A bounded multi-producer, single-reader queue of samples. yield blocks while the queue holds
// `capacity` samples, so a collector that yields faster than the reader checks cannot grow memory
// without bound. The reader is woken only once a batch has built up (or the producers are done)
// and then takes everything queued at once: one hand-over per batch rather than per sample.
class SampleQueue final : public Sink<Sample> {
 public:
  SampleQueue(std::size_t capacity, std::size_t producers);

  void yield(Sample sample) override;
  // Called once by each producer when it has yielded its last sample.
  void producerDone();

  // Replaces the contents of batch with every queued sample, waiting while fewer than a batch are
  // queued and a producer is still running. Returns false, with batch empty, once all producers are done and
  // nothing is left.
  [[nodiscard]] bool takeAll(std::vector<Sample>& batch);

 private:
  const std::size_t capacity_;
  const std::size_t batch_;
  std::size_t running_;
  std::vector<Sample> items_;
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
};

}  // namespace sfprom::metrics
