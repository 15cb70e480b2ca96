// Where the program reads the passing of time, and waits for it: the steady clock in production, a
// clock that tests move by hand (tests/support/manual_clock.h) in tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

namespace sfprom {

// A monotonic clock. Every clock's time points are the steady clock's type, so that a deadline and
// a pause read alike whichever clock made them. Safe to use from several threads at once.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  [[nodiscard]] virtual TimePoint now() const = 0;

  // Waits on changed, lock held on entry and on return and released meanwhile, until ready() holds,
  // stop is requested or this clock reaches until; gives ready(). ready is called with lock held,
  // as a condition variable's predicate is.
  virtual bool waitUntil(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                         std::stop_token stop, TimePoint until, const std::function<bool()>& ready) const = 0;
};

// The steady clock, for the life of the process.
[[nodiscard]] const Clock& steadyClock();

}  // namespace sfprom
