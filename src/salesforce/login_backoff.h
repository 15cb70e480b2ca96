// How long a login source waits after a failed login before it tries again.
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace sfprom::salesforce {

// The longest wait between two logins the org refuses: Salesforce locks a user out after a few
// invalid attempts (for 15 minutes by default), so attempts this far apart cannot keep it locked.
inline constexpr std::chrono::seconds kLongestLoginPause{15 * 60};

// A login the org refuses (it answered, but not with a session) doubles the wait before the next
// attempt, from first up to ceiling; a success resets it. A failure that said nothing about the
// credentials (the org not reached, or not understood) waits as long as the last refusal did, or
// first, without lengthening the wait. Not safe for concurrent use: its owner locks.
class LoginBackoff {
 public:
  explicit LoginBackoff(Clock::Duration first, Clock::Duration ceiling = kLongestLoginPause)
      : first_(first), ceiling_(ceiling), pause_(first) {}

  // Whether an attempt at now comes before the wait after the last failure has passed.
  [[nodiscard]] bool waiting(Clock::TimePoint now) const { return last_ && now - *last_ < pause_; }

  // A refused attempt at now: the wait before the next one.
  Clock::Duration refused(Clock::TimePoint now);
  // A failed attempt at now that was no refusal: the wait before the next one.
  Clock::Duration failed(Clock::TimePoint now);
  void succeeded();

 private:
  const Clock::Duration first_;
  const Clock::Duration ceiling_;
  Clock::Duration pause_;
  bool refusedBefore_ = false;  // since the last success
  std::optional<Clock::TimePoint> last_;
};

// "next login attempt in <seconds> s", logged after a refusal.
void logNextLoginAttempt(Clock::Duration pause);

}  // namespace sfprom::salesforce
