// The collector seam: any source of metrics, and the sink it yields into.
#pragma once

#include "base/deadline.h"
#include "metrics/desc.h"
#include "metrics/sample.h"

namespace sfprom::metrics {

// Where a collector yields what it has. yield may block until the reader has room.
template <class T>
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void yield(T item) = 0;
};

// Any source of metrics. Both operations may run on several threads at once and must return.
class Collector {
 public:
  virtual ~Collector() = default;
  virtual void describe(Sink<DescPtr>& sink) const = 0;
  // deadline: the scrape's time limit and whether its scraper is still there; a collector that waits
  // on the network ends its waits by it, the others may ignore it.
  virtual void collect(Sink<Sample>& sink, const Deadline& deadline) const = 0;
  // Whether collect waits on something outside the process, such as the network. A gathering runs
  // each collector that waits on a thread of its own, all at the same time; the others, which only
  // compute, run one after another on the gathering's own thread.
  [[nodiscard]] virtual bool waits() const { return false; }
};

}  // namespace sfprom::metrics
