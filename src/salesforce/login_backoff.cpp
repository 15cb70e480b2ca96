#include "salesforce/login_backoff.h"

#include <algorithm>

#include "base/log.h"

namespace sfprom::salesforce {

Clock::Duration LoginBackoff::refused(Clock::TimePoint now) {
  if (refusedBefore_) pause_ = std::min(pause_ * 2, std::max(ceiling_, first_));
  refusedBefore_ = true;
  last_ = now;
  return pause_;
}

Clock::Duration LoginBackoff::failed(Clock::TimePoint now) {
  last_ = now;
  return pause_;
}

void LoginBackoff::succeeded() {
  pause_ = first_;
  refusedBefore_ = false;
  last_.reset();
}

void logNextLoginAttempt(Clock::Duration pause) {
  // Rounded up: the attempt comes no sooner than the line says.
  logRecord(LogLevel::warn,
            logText("next login attempt in", std::chrono::ceil<std::chrono::seconds>(pause).count(), "s"));
}

}  // namespace sfprom::salesforce
