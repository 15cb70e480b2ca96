// The collector seam: any source of metrics, and the sink it yields into.
#pragma once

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
  virtual void collect(Sink<Sample>& sink) const = 0;
};

}  // namespace sfprom::metrics
