// The process collector: the process's own processor time, memory and file descriptors as the
// Linux proc file system shows them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "metrics/collector.h"

namespace sfprom::collectors {

// Yields, without labels and in this order:
//   process_cpu_seconds_total         counter  (utime + stime) / 100
//   process_virtual_memory_bytes      gauge    vsize
//   process_resident_memory_bytes     gauge    rss pages * page size
//   process_start_time_seconds        gauge    btime + starttime / 100
//   process_open_fds                  gauge    entries of <pid>/fd
//   process_max_fds                   gauge    soft "Max open files", -1 when unlimited
//   process_virtual_memory_max_bytes  gauge    soft "Max address space", -1 when unlimited
// The clock tick is taken as 100 per second, as the kernel reports it to user space on every
// platform we run on. The process id and whether procRoot is a directory are taken once, here.
//
// collect reads afresh each time and leaves out, silently, whatever it cannot read: everything when
// procRoot was missing at construction or <pid> is missing now; the first four when <pid>/stat
// fails; the start time alone when the btime row of procRoot/stat fails; the open descriptors when
// <pid>/fd cannot be listed; both limits when <pid>/limits fails. It keeps no state between calls,
// so any number of threads may collect at once.
[[nodiscard]] std::shared_ptr<const metrics::Collector> newProcessStatsCollector(
    std::filesystem::path procRoot = "/proc");

// The same over a proc tree of another process, with the page size given rather than asked of the
// system: for reading fixture trees.
[[nodiscard]] std::shared_ptr<const metrics::Collector> newProcessStatsCollector(
    std::filesystem::path procRoot, int pid, std::int64_t pageSize);

}  // namespace sfprom::collectors
