// Gives memory back to the system once scraping has gone quiet.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/clock.h"

namespace sfprom::scrape {

// The allocator policy IdleRelease completes, set once at start before any thread runs: two arenas,
// so that concurrent scrapes do not all wait for one allocator lock while the memory kept stays
// small (glibc trims the top of a thread's own arena only at free time, above the trim threshold,
// so every further arena keeps up to that much); memory returned at free time only above 8 MiB of
// free top, and no separate mappings below 16 MiB, so that a scrape reuses the pages of the last
// one instead of faulting in fresh ones.
void keepFreedMemoryForReuse();

// Runs free (which frees memory kept between scrapes) with the allocator handing back at once what is
// freed at the top of an arena: malloc_trim gives back free pages everywhere except at the top of a
// thread's own arena, which the allocator shrinks only as memory is freed there.
void freeToSystem(const std::function<void()>& free);

// A scrape builds a working set of several MiB (the decoded answer, its samples, the encoded
// body) and frees it at the end. The allocator keeps freed pages for reuse, which makes the next
// scrape cheap but leaves resident memory at the level of the busiest moment. IdleRelease runs
// `release` (by default: trim every malloc arena) once no scrape has run for `quiet`: back-to-back
// scrapes reuse warm memory, and between a scraper's visits the process holds only what it needs.
//
// begin/end bracket each scrape and may be called from any number of threads. After the last
// end, release runs once on IdleRelease's own thread when `quiet` passes on clock (which outlives
// it) without a new begin.
class IdleRelease {
 public:
  explicit IdleRelease(std::chrono::milliseconds quiet, std::function<void()> release = trimHeap,
                       const Clock& clock = steadyClock());
  ~IdleRelease();  // stops the thread; a pending release is dropped
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;

  void begin();
  void end();

  static void trimHeap();

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds quiet_;
  const std::function<void()> release_;
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int active_ = 0;
  std::uint64_t lastEnd_ = 0;  // counts ends, so that the thread sees a new one during its wait
  Clock::TimePoint lastEndAt_;
  bool pending_ = false;
  std::jthread thread_;  // last: started once everything it reads exists
};

}  // namespace sfprom::scrape
