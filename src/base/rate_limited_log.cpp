#include "base/rate_limited_log.h"

#include <utility>

#include "base/log.h"

namespace sfprom {

RateLimitedLog::RateLimitedLog(Clock::duration interval, Now now, Write write)
    : interval_(interval),
      now_(std::move(now)),
      write_(write ? std::move(write)
                   : Write([](std::string_view line) { logRecord(LogLevel::warn, line); })) {}

void RateLimitedLog::log(std::string_view message) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  if (lastWritten_ && now - *lastWritten_ < interval_) {
    ++folded_;
    return;
  }
  lastWritten_ = now;
  if (folded_ == 0) return write_(message);
  std::string line(message);
  line += " (and " + std::to_string(folded_) + " more since the last line)";
  folded_ = 0;
  write_(line);
}

}  // namespace sfprom
