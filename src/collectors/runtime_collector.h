// The run-time collector: the C++ run time's own figures, that is its threads, its build and the
// glibc allocator's statistics. All names begin "cxx_", the memory statistics "cxx_memstats_".
#pragma once

#include <filesystem>
#include <memory>

#include "metrics/collector.h"

namespace sfprom::collectors {

// Yields, without variable labels and in this order (describe in the same order):
//   cxx_tasks, cxx_threads, cxx_build_info, then the memory statistics of one reading:
//   mallinfo2() first, then the sizes of /proc/self/status.
//
// A task is a thread here: every connection and every gathering runs on a std::thread of its own,
// so the tasks that exist are the threads alive in the process (the entries of /proc/self/task),
// and cxx_threads gives the kernel's own count of them ("Threads:" of /proc/self/status).
// Where procRoot/self/task or the Threads row of procRoot/self/status cannot be read, cxx_tasks or
// cxx_threads is the count of threads this program runs itself (base/thread_census.h), so that
// both are always there.
// cxx_build_info is 1 with the label version naming compiler, C++ library and C library.
//
// There is no garbage collector, so nothing about collections, pauses or a next collection is
// published; nor are cumulative allocation counts, which glibc does not keep.
//
// The allocator's figures (mallinfo2, which walks the heap under the allocator's lock) are read at
// most once a second and shared by the collections of that second; everything else is read afresh.
// Other figures that cannot be read are left out silently. Any number of threads may collect at once.
[[nodiscard]] std::shared_ptr<const metrics::Collector> newRuntimeStatsCollector(
    std::filesystem::path procRoot = "/proc");

}  // namespace sfprom::collectors
