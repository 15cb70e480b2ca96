// A clock that moves only when the test moves it, for the parts that wait for time to pass.
#pragma once

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace sfprom::testing {

class ManualClock final : public Clock {
 public:
  // An hour after the steady clock's epoch, so that times before it still fit.
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)))
      : ticks_(start.time_since_epoch().count()) {}

  TimePoint now() const override { return TimePoint(Duration(ticks_.load())); }
  void advance(Duration by) { ticks_ += by.count(); }

  // Nothing tells a waiter that the test moved the time: it looks again every millisecond of real
  // time, so that what it waits for still comes without the test sleeping.
  bool waitUntil(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, TimePoint until, const std::function<bool()>& ready) const override {
    while (!ready() && !stop.stop_requested() && now() < until)
      changed.wait_for(lock, stop, std::chrono::milliseconds(1), ready);
    return ready();
  }

 private:
  std::atomic<Duration::rep> ticks_;
};

}  // namespace sfprom::testing
