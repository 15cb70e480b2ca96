#include "scrape/idle_release.h"

#include <malloc.h>

#include <utility>

#include "base/thread_census.h"

namespace sfprom::scrape {

namespace {

constexpr int kTrimAbove = 8 << 20;

}  // namespace

void keepFreedMemoryForReuse() {
  constexpr int kArenas = 2;
  constexpr int kMappedFrom = 16 << 20;
  mallopt(M_ARENA_MAX, kArenas);
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

IdleRelease::IdleRelease(std::chrono::milliseconds quiet, std::function<void()> release, const Clock& clock)
    : quiet_(quiet), release_(std::move(release)), clock_(clock), thread_([this](std::stop_token stop) {
        const CountedThread counted;
        run(stop);
      }) {}

IdleRelease::~IdleRelease() {
  thread_.request_stop();
  changed_.notify_all();
}

void IdleRelease::begin() {
  std::lock_guard lock(mutex_);
  ++active_;
}

void IdleRelease::end() {
  {
    std::lock_guard lock(mutex_);
    --active_;
    ++lastEnd_;
    lastEndAt_ = clock_.now();
    pending_ = true;
  }
  changed_.notify_all();
}

void IdleRelease::trimHeap() { malloc_trim(0); }

void freeToSystem(const std::function<void()>& free) {
  mallopt(M_TRIM_THRESHOLD, 0);
  free();
  mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

void IdleRelease::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!changed_.wait(lock, stop, [&] { return pending_ && active_ == 0; })) return;
    std::uint64_t seen = lastEnd_;
    // Any begin or end restarts the quiet period.
    bool disturbed = clock_.waitUntil(changed_, lock, stop, lastEndAt_ + quiet_,
                                      [&] { return active_ != 0 || lastEnd_ != seen; });
    if (stop.stop_requested()) return;
    if (disturbed) continue;
    pending_ = false;
    lock.unlock();
    release_();
    lock.lock();
  }
}

}  // namespace sfprom::scrape
