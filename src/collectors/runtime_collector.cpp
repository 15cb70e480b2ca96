#include "collectors/runtime_collector.h"

#include <gnu/libc-version.h>
#include <malloc.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <version>

#include "base/file.h"
#include "base/thread_census.h"
#include "collectors/proc_file_size.h"
#include "collectors/proc_status.h"

namespace sfprom::collectors {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::newConstSample;
using metrics::newDesc;
using metrics::Sample;
using metrics::Sink;

namespace {

std::string compilerVersion() {
#if defined(__clang__)
  return "clang " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  return "unknown compiler";
#endif
}

std::string libraryVersion() {
#if defined(__GLIBCXX__)
  return "libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  return "libc++ " + std::to_string(_LIBCPP_VERSION);
#else
  return "unknown C++ library";
#endif
}

// The C library is the one loaded now, not the one built against: its allocator is what we measure.
std::string buildVersion() {
  return compilerVersion() + ", " + libraryVersion() + ", glibc " + gnu_get_libc_version();
}

// How old the allocator's figures may be when they are served.
constexpr std::chrono::seconds kAllocatorFiguresAge{1};

// One memory reading: the allocator's figures and the kernel's view of the process, taken together.
struct MemoryReading {
  struct mallinfo2 allocator;
  const Result<std::string>& status;  // /proc/self/status

  std::optional<double> statusBytes(std::string_view key) const {
    if (!status) return std::nullopt;
    auto bytes = collectors::statusBytes(*status, key);
    return bytes ? std::optional(static_cast<double>(*bytes)) : std::nullopt;
  }
};

struct MemStat {
  const char* name;
  const char* help;
  std::optional<double> (*read)(const MemoryReading&);
};

double figure(std::size_t value) { return static_cast<double>(value); }

// Each mallinfo2 figure sums all arenas; "chunks mapped on their own" are the allocations above the
// mmap threshold, which live outside the arenas.
constexpr std::array kMemStats = {
    MemStat{"cxx_memstats_alloc_bytes",
            "Bytes allocated by malloc and still in use, in the arenas and in chunks mapped on their own.",
            [](const MemoryReading& r) -> std::optional<double> {
              return figure(r.allocator.uordblks + r.allocator.hblkhd);
            }},
    MemStat{"cxx_memstats_sys_bytes",
            "Bytes malloc obtained from the system, for the arenas and for chunks mapped on their own.",
            [](const MemoryReading& r) -> std::optional<double> {
              return figure(r.allocator.arena + r.allocator.hblkhd);
            }},
    MemStat{"cxx_memstats_heap_alloc_bytes", "Bytes allocated by malloc and still in use in the arenas.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.uordblks); }},
    MemStat{"cxx_memstats_heap_sys_bytes", "Bytes of arena memory malloc obtained from the system.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.arena); }},
    MemStat{"cxx_memstats_heap_idle_bytes", "Bytes free in the arenas, waiting to be reused by malloc.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.fordblks); }},
    MemStat{"cxx_memstats_heap_releasable_bytes",
            "Bytes free at the top of the main arena that malloc_trim could release to the system.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.keepcost); }},
    MemStat{"cxx_memstats_heap_free_chunks", "Number of free chunks in the arenas.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.ordblks); }},
    MemStat{"cxx_memstats_fastbin_free_chunks", "Number of free chunks in the fast bins of the arenas.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.smblks); }},
    MemStat{"cxx_memstats_fastbin_free_bytes", "Bytes in free chunks in the fast bins of the arenas.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.fsmblks); }},
    MemStat{"cxx_memstats_mmap_chunks", "Number of chunks malloc mapped on their own.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.hblks); }},
    MemStat{"cxx_memstats_mmap_bytes", "Bytes in chunks malloc mapped on their own.",
            [](const MemoryReading& r) -> std::optional<double> { return figure(r.allocator.hblkhd); }},
    MemStat{"cxx_memstats_data_bytes",
            "Bytes of private writable memory mapped: data segment, arenas, mapped chunks and thread stacks.",
            [](const MemoryReading& r) { return r.statusBytes("VmData"); }},
    MemStat{"cxx_memstats_stack_bytes", "Bytes of the main thread's stack.",
            [](const MemoryReading& r) { return r.statusBytes("VmStk"); }},
    MemStat{"cxx_memstats_resident_anon_bytes", "Resident bytes of anonymous memory.",
            [](const MemoryReading& r) { return r.statusBytes("RssAnon"); }},
    MemStat{"cxx_memstats_resident_file_bytes", "Resident bytes of file mappings.",
            [](const MemoryReading& r) { return r.statusBytes("RssFile"); }},
    MemStat{"cxx_memstats_resident_peak_bytes", "Highest resident set size of the process in bytes.",
            [](const MemoryReading& r) { return r.statusBytes("VmHWM"); }},
    MemStat{"cxx_memstats_page_table_bytes", "Bytes of page tables the kernel keeps for the process.",
            [](const MemoryReading& r) { return r.statusBytes("VmPTE"); }},
    MemStat{"cxx_memstats_swap_bytes", "Bytes of anonymous memory swapped out.",
            [](const MemoryReading& r) { return r.statusBytes("VmSwap"); }},
};

void yieldGauge(Sink<Sample>& sink, const DescPtr& desc, double value) {
  if (auto sample = newConstSample(desc, MetricType::gauge, value)) sink.yield(std::move(*sample));
}

std::vector<DescPtr> memStatDescs() {
  std::vector<DescPtr> descs;
  descs.reserve(kMemStats.size());
  for (const MemStat& stat : kMemStats) descs.push_back(newDesc(stat.name, stat.help, {}));
  return descs;
}

class RuntimeStatsCollector final : public Collector {
 public:
  void describe(Sink<DescPtr>& sink) const override {
    sink.yield(tasks_);
    sink.yield(threads_);
    sink.yield(buildInfo_);
    for (const DescPtr& desc : memStats_) sink.yield(desc);
  }

  explicit RuntimeStatsCollector(std::filesystem::path procSelf) : procSelf_(std::move(procSelf)) {}

  void collect(Sink<Sample>& sink, const Deadline&) const override {
    // Without a readable /proc, both counts come from the threads this program counts itself.
    const Result<std::size_t> tasks = countEntries(procSelf_ / "task");
    yieldGauge(sink, tasks_, static_cast<double>(tasks ? *tasks : countedThreads()));
    const Result<std::string> status = readWholeFile(procSelf_ / "status", kMaxProcFileBytes);
    std::optional<std::int64_t> threads;
    if (status) threads = statusCount(*status, "Threads");
    yieldGauge(sink, threads_,
               threads ? static_cast<double>(*threads) : static_cast<double>(countedThreads()));
    yieldGauge(sink, buildInfo_, 1);

    const MemoryReading reading{allocatorFigures(), status};
    for (std::size_t i = 0; i < kMemStats.size(); ++i)
      if (auto value = kMemStats[i].read(reading)) yieldGauge(sink, memStats_[i], *value);
  }

 private:
  // mallinfo2 walks every free chunk of the heap under the allocator's lock, which every other
  // thread then waits for: scrapes within a second of one another share one reading.
  struct mallinfo2 allocatorFigures() const {
    std::lock_guard lock(allocatorMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!allocatorReadAt_ || now - *allocatorReadAt_ >= kAllocatorFiguresAge) {
      allocatorFigures_ = ::mallinfo2();
      allocatorReadAt_ = now;
    }
    return allocatorFigures_;
  }

  const std::filesystem::path procSelf_;
  mutable std::mutex allocatorMutex_;
  mutable struct mallinfo2 allocatorFigures_ {};
  mutable std::optional<std::chrono::steady_clock::time_point> allocatorReadAt_;
  const DescPtr tasks_ =
      newDesc("cxx_tasks",
              "Number of threads that exist now; each connection and each gathering runs on its own.", {});
  const DescPtr threads_ = newDesc("cxx_threads", "Number of operating-system threads of the process.", {});
  const DescPtr buildInfo_ =
      newDesc("cxx_build_info", "Build information of the C++ run time: compiler, C++ library and C library.",
              {}, {{"version", buildVersion()}});
  const std::vector<DescPtr> memStats_ = memStatDescs();  // one per kMemStats entry, same order
};

}  // namespace

std::shared_ptr<const Collector> newRuntimeStatsCollector(std::filesystem::path procRoot) {
  return std::make_shared<const RuntimeStatsCollector>(std::move(procRoot) / "self");
}

}  // namespace sfprom::collectors
