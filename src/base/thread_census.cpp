#include "base/thread_census.h"

#include <atomic>

namespace sfprom {

namespace {
std::atomic<std::size_t> alive{1};  // the main thread
}  // namespace

std::size_t countedThreads() { return alive.load(std::memory_order_relaxed); }

CountedThread::CountedThread() { alive.fetch_add(1, std::memory_order_relaxed); }

CountedThread::~CountedThread() { alive.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace sfprom
