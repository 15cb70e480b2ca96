#include "metrics/sample_queue.h"

#include <utility>

namespace sfprom::metrics {

SampleQueue::SampleQueue(std::size_t capacity, std::size_t producers)
    : capacity_(capacity == 0 ? 1 : capacity), batch_((capacity_ + 3) / 4), running_(producers) {
  items_.reserve(capacity_);
}

void SampleQueue::yield(Sample sample) {
  std::unique_lock lock(mutex_);
  notFull_.wait(lock, [&] { return items_.size() < capacity_; });
  items_.push_back(std::move(sample));
  if (items_.size() == batch_) notEmpty_.notify_one();
}

void SampleQueue::producerDone() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) notEmpty_.notify_one();
}

bool SampleQueue::takeAll(std::vector<Sample>& batch) {
  batch.clear();
  std::unique_lock lock(mutex_);
  notEmpty_.wait(lock, [&] { return items_.size() >= batch_ || running_ == 0; });
  if (items_.empty()) return false;
  // The reader's emptied buffer becomes the producers' next one, so neither reallocates.
  std::swap(items_, batch);
  if (items_.capacity() < capacity_) items_.reserve(capacity_);
  lock.unlock();
  notFull_.notify_all();
  return true;
}

}  // namespace sfprom::metrics
