#include "base/deadline.h"

#include <string>

namespace sfprom {

namespace {
constexpr auto kAskEvery = std::chrono::milliseconds(100);
}

Deadline::Deadline() : at_(Clock::time_point::max()), clock_(&steadyClock()) {}

Deadline::Deadline(Clock::time_point at, std::function<bool()> gone, const sfprom::Clock& clock)
    : at_(at), clock_(&clock) {
  if (gone) {
    requester_ = std::make_shared<Requester>();
    requester_->gone = std::move(gone);
  }
}

Deadline::Clock::duration Deadline::remaining() const {
  if (!limited()) return Clock::duration::max();
  auto left = at_ - clock_->now();
  return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

bool Deadline::abandoned() const {
  if (!requester_) return false;
  if (requester_->left.load()) return true;
  auto now = clock_->now().time_since_epoch().count();
  auto last = requester_->lastAsked.load();
  if (now - last < std::chrono::duration_cast<Clock::duration>(kAskEvery).count()) return false;
  // One thread asks per period; the others keep the answer they had.
  if (!requester_->lastAsked.compare_exchange_strong(last, now)) return false;
  if (requester_->gone()) requester_->left.store(true);
  return requester_->left.load();
}

Status checkDeadline(const Deadline& deadline, std::string_view what) {
  if (deadline.abandoned()) return fail(ErrorCode::cancelled, std::string(what) + ": the requester has gone");
  if (deadline.expired())
    return fail(ErrorCode::deadlineExceeded, std::string(what) + ": the deadline has passed");
  return {};
}

}  // namespace sfprom
