// A ceiling on the org's daily API use: once the last figures the org gave (Sforce-Limit-Info
// api-usage=USED/LIMIT, or the limits resource's DailyApiRequests) reach the ceiling's share of
// the limit, no query goes out, so that the allocation every other integration of the org lives
// on is left to them. While paused, the use is asked again (one limits call) at most once a minute.
// One line is logged when queries pause and one when they resume.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "sfclient/api_usage.h"

namespace sfprom::salesforce {

// Safe to use from several threads at once.
class ApiCeiling {
 public:
  static constexpr std::chrono::seconds kRecheckEvery{60};

  enum class Gate {
    open,     // queries may go out
    paused,   // none may
    recheck,  // none may, unless the org's use is asked again now and found below the ceiling
  };

  // ceiling: a share in (0, 1]. clock outlives the ceiling.
  ApiCeiling(double ceiling, const Clock& clock) : ceiling_(ceiling), clock_(clock) {}

  [[nodiscard]] Gate gate();
  // The org's latest figures.
  void observe(const sfclient::ApiUsage& usage);

 private:
  const double ceiling_;
  const Clock& clock_;
  std::mutex mutex_;
  bool paused_ = false;
  std::optional<Clock::TimePoint> lastCheck_;
};

}  // namespace sfprom::salesforce
