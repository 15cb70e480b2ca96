#include "salesforce/api_ceiling.h"

#include <string>

#include "base/log.h"
#include "base/number_format.h"

namespace sfprom::salesforce {

ApiCeiling::Gate ApiCeiling::gate() {
  std::lock_guard lock(mutex_);
  if (!paused_) return Gate::open;
  const Clock::TimePoint now = clock_.now();
  if (lastCheck_ && now - *lastCheck_ < kRecheckEvery) return Gate::paused;
  lastCheck_ = now;
  return Gate::recheck;
}

void ApiCeiling::observe(const sfclient::ApiUsage& usage) {
  if (usage.limit <= 0) return;
  const bool over = static_cast<double>(usage.used) >= ceiling_ * static_cast<double>(usage.limit);
  std::lock_guard lock(mutex_);
  if (over == paused_) return;
  paused_ = over;
  lastCheck_ = clock_.now();
  std::string line = "API usage " + std::to_string(usage.used) + "/" + std::to_string(usage.limit) +
                     (over ? " is at or above the ceiling " : " is below the ceiling ");
  appendNumber(line, ceiling_);
  line += over ? ": queries paused" : ": queries resumed";
  logRecord(over ? LogLevel::warn : LogLevel::info, line);
}

}  // namespace sfprom::salesforce
