// A count of the threads this program runs, kept as they start and end: what the run-time figures
// fall back on where the kernel's own count (/proc) cannot be read. Threads that libraries start
// for themselves are not in it.
#pragma once

#include <cstddef>

namespace sfprom {

// The threads alive that are counted: the main thread, plus every thread whose body holds a
// CountedThread.
[[nodiscard]] std::size_t countedThreads();

// Counts the thread it lives on for as long as it exists: the first thing a thread's body makes.
class CountedThread {
 public:
  CountedThread();
  ~CountedThread();
  CountedThread(const CountedThread&) = delete;
  CountedThread& operator=(const CountedThread&) = delete;
};

}  // namespace sfprom
