// Log lines about one kind of event that anyone outside may cause at will (failed handshakes, failed
// logins): written at most once an interval, so that a flood of them cannot flood the log.
//
// The first event of a quiet period is written exactly as given. Events that follow within the
// interval of the last line written are only counted; the next line written after the interval
// ends with " (and N more since the last line)". A count is reported only with a later event: a
// burst that ends in silence leaves its last count untold until the next event comes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sfprom {

// Safe to use from any thread.
class RateLimitedLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Write = std::function<void(std::string_view)>;

  // now tells the time; write takes each line (by default the process's log, base/log.h, as a
  // warning: each is something refused).
  explicit RateLimitedLog(Clock::duration interval = std::chrono::seconds(1), Now now = Clock::now,
                          Write write = {});

  // One event: message is written, or counted.
  void log(std::string_view message);

 private:
  const Clock::duration interval_;
  const Now now_;
  const Write write_;
  std::mutex mutex_;
  std::optional<Clock::time_point> lastWritten_;
  std::uint64_t folded_ = 0;
};

}  // namespace sfprom
