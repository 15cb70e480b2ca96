#include "metrics/swappable_collector.h"

#include <utility>

namespace sfprom::metrics {

SwappableCollector::SwappableCollector(std::shared_ptr<const Collector> initial)
    : current_(std::move(initial)) {}

std::shared_ptr<const Collector> SwappableCollector::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SwappableCollector::swap(std::shared_ptr<const Collector> next) {
  std::shared_ptr<const Collector> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(current_, std::move(next));
  }
  // previous goes here, outside the lock, when no collection holds it any more.
}

void SwappableCollector::describe(Sink<DescPtr>& sink) const { current()->describe(sink); }

void SwappableCollector::collect(Sink<Sample>& sink, const Deadline& deadline) const {
  // Held for the whole collection: a swap meanwhile does not take it away.
  const std::shared_ptr<const Collector> collector = current();
  collector->collect(sink, deadline);
}

bool SwappableCollector::waits() const { return current()->waits(); }

}  // namespace sfprom::metrics
