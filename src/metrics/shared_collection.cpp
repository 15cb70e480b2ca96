#include "metrics/shared_collection.h"

#include <algorithm>
#include <utility>

namespace sfprom::metrics {

namespace {

class VectorSink final : public Sink<Sample> {
 public:
  void yield(Sample sample) override { samples.push_back(std::move(sample)); }
  std::vector<Sample> samples;
};

// How long a waiting scrape sleeps before it looks again whether its requester has gone.
constexpr std::chrono::milliseconds kWaitSlice{200};

}  // namespace

SharedCollection::SharedCollection(std::shared_ptr<const Collector> inner,
                                   std::chrono::milliseconds minInterval, DescPtr timestampDesc,
                                   const Clock& clock)
    : inner_(std::move(inner)),
      minInterval_(minInterval),
      timestampDesc_(std::move(timestampDesc)),
      clock_(clock) {}

void SharedCollection::describe(Sink<DescPtr>& sink) const {
  inner_->describe(sink);
  sink.yield(timestampDesc_);
}

std::shared_ptr<const SharedCollection::Collected> SharedCollection::run(const Deadline& deadline) const {
  VectorSink sink;
  inner_->collect(sink, Deadline(deadline.at(), {}, deadline.clock()));
  auto collected = std::make_shared<Collected>();
  collected->samples = std::move(sink.samples);
  collected->finished = clock_.now();
  collected->unixTime =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return collected;
}

void SharedCollection::collect(Sink<Sample>& sink, const Deadline& deadline) const {
  std::shared_ptr<const Collected> served;
  {
    std::unique_lock lock(mutex_);
    const bool fresh = last_ && clock_.now() - last_->finished < minInterval_;
    if (fresh) {
      served = last_;
    } else if (running_) {
      const std::shared_ptr<const Collected> before = last_;
      const Clock& waiting = deadline.clock();
      while (last_ == before && !deadline.over())
        waiting.waitUntil(done_, lock, {}, std::min(waiting.now() + kWaitSlice, deadline.at()),
                          [&] { return last_ != before; });
      served = last_;
    } else {
      running_ = true;
      lock.unlock();
      std::shared_ptr<const Collected> collected;
      try {
        collected = run(deadline);
      } catch (...) {
        lock.lock();
        running_ = false;  // the next scrape collects afresh
        done_.notify_all();
        throw;
      }
      lock.lock();
      last_ = std::move(collected);
      running_ = false;
      done_.notify_all();
      served = last_;
    }
  }
  if (!served) return;
  for (const Sample& sample : served->samples) sink.yield(sample);
  if (auto stamp = newConstSample(timestampDesc_, MetricType::gauge, served->unixTime))
    sink.yield(std::move(*stamp));
}

}  // namespace sfprom::metrics
