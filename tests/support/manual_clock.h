// A clock that moves only when the test moves it, for the parts that wait for time to pass.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>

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
    const Waiting waiting(*this, until);
    while (!ready() && !stop.stop_requested() && now() < until)
      changed.wait_for(lock, stop, std::chrono::milliseconds(1), ready);
    return ready();
  }

  // Whether some thread waits on this clock (until exactly until, when given), once one does; false
  // after a bound that only a component that never waits so reaches. The test then knows what the
  // component is waiting for before it moves the time.
  bool awaitWaiter(std::optional<TimePoint> until = std::nullopt) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return until ? waits_.contains(*until) : !waits_.empty(); });
  }

 private:
  class Waiting {
   public:
    Waiting(const ManualClock& clock, TimePoint until) : clock_(clock) {
      std::lock_guard lock(clock_.mutex_);
      at_ = clock_.waits_.insert(until);
      clock_.changed_.notify_all();
    }
    ~Waiting() {
      std::lock_guard lock(clock_.mutex_);
      clock_.waits_.erase(at_);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    const ManualClock& clock_;
    std::multiset<TimePoint>::iterator at_;
  };

  std::atomic<Duration::rep> ticks_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::multiset<TimePoint> waits_;  // what the threads waiting on the clock wait for
};

}  // namespace sfprom::testing
