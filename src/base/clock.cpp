#include "base/clock.h"

#include <utility>

namespace sfprom {

namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                 std::stop_token stop, TimePoint until, const std::function<bool()>& ready) const override {
    return changed.wait_until(lock, std::move(stop), until, ready);
  }
};

}  // namespace

const Clock& steadyClock() {
  // Never destroyed: threads may still read it while the process exits.
  static const SteadyClock* const clock = new SteadyClock;
  return *clock;
}

}  // namespace sfprom
