// When work done for someone must end: a point in time, and whether that someone has gone away.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace sfprom {

// Copies share one view of the requester: a long piece of work asks over() now and then and stops
// when it says so. Safe to use from several threads at once.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // No time limit, nobody to go away.
  Deadline();
  // Ends at `at`; `gone`, when given, tells whether the requester has left (looked at no more than
  // every 100 ms, since asking may cost a system call).
  explicit Deadline(Clock::time_point at, std::function<bool()> gone = {});
  static Deadline after(Clock::duration limit, std::function<bool()> gone = {}) {
    return Deadline(Clock::now() + limit, std::move(gone));
  }

  [[nodiscard]] bool limited() const { return at_ != Clock::time_point::max(); }
  [[nodiscard]] Clock::time_point at() const { return at_; }
  // Time left, never below zero; Clock::duration::max() without a limit.
  [[nodiscard]] Clock::duration remaining() const;
  [[nodiscard]] bool expired() const { return limited() && Clock::now() >= at_; }
  // Whether the requester has gone; once it has, it stays gone.
  [[nodiscard]] bool abandoned() const;
  [[nodiscard]] bool over() const { return expired() || abandoned(); }

 private:
  struct Requester {
    std::function<bool()> gone;
    std::atomic<bool> left{false};
    std::atomic<Clock::rep> lastAsked{0};
  };
  Clock::time_point at_;
  std::shared_ptr<Requester> requester_;
};

// Fails with cancelled or deadline exceeded, the message starting with what, once the deadline
// says to stop; succeeds while the work may go on.
[[nodiscard]] Status checkDeadline(const Deadline& deadline, std::string_view what);

}  // namespace sfprom
