// When work done for someone must end: a point in time, and whether that someone has gone away.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace sfprom {

// Copies share one view of the requester: a long piece of work asks over() now and then and stops
// when it says so. Safe to use from several threads at once.
//
// The time is read from the clock it is given (the steady clock unless a test hands in another),
// which outlives the deadline and its copies.
class Deadline {
 public:
  // The type of every clock's time points (clock.h); sockets wait on it directly.
  using Clock = std::chrono::steady_clock;

  // No time limit, nobody to go away.
  Deadline();
  // Ends at `at` on clock; `gone`, when given, tells whether the requester has left (looked at no
  // more than every 100 ms of clock's time, since asking may cost a system call).
  explicit Deadline(Clock::time_point at, std::function<bool()> gone = {},
                    const sfprom::Clock& clock = steadyClock());
  static Deadline after(Clock::duration limit, std::function<bool()> gone = {},
                        const sfprom::Clock& clock = steadyClock()) {
    return Deadline(clock.now() + limit, std::move(gone), clock);
  }

  [[nodiscard]] bool limited() const { return at_ != Clock::time_point::max(); }
  [[nodiscard]] Clock::time_point at() const { return at_; }
  // Time left, never below zero; Clock::duration::max() without a limit.
  [[nodiscard]] Clock::duration remaining() const;
  [[nodiscard]] bool expired() const { return limited() && clock_->now() >= at_; }
  // Whether the requester has gone; once it has, it stays gone.
  [[nodiscard]] bool abandoned() const;
  [[nodiscard]] bool over() const { return expired() || abandoned(); }
  // The clock it reads; a wait for this deadline waits on it.
  [[nodiscard]] const sfprom::Clock& clock() const { return *clock_; }

 private:
  struct Requester {
    std::function<bool()> gone;
    std::atomic<bool> left{false};
    std::atomic<Clock::rep> lastAsked{0};
  };
  Clock::time_point at_;
  const sfprom::Clock* clock_;
  std::shared_ptr<Requester> requester_;
};

// Fails with cancelled or deadline exceeded, the message starting with what, once the deadline
// says to stop; succeeds while the work may go on.
[[nodiscard]] Status checkDeadline(const Deadline& deadline, std::string_view what);

}  // namespace sfprom
