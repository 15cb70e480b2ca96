#include "http/slots.h"

#include <algorithm>
#include <chrono>

namespace sfprom::http {

namespace {
// How often a waiter whose deadline has a requester looks whether it has gone.
constexpr auto kLookEvery = std::chrono::milliseconds(100);
}  // namespace

std::optional<Slots::Held> Slots::acquire(const Deadline& deadline) {
  std::unique_lock lock(mutex_);
  while (free_ == 0) {
    if (deadline.over()) return std::nullopt;
    freed_.wait_until(lock, std::min(deadline.at(), Deadline::Clock::now() + kLookEvery));
  }
  --free_;
  return Held(*this);
}

void Slots::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace sfprom::http
