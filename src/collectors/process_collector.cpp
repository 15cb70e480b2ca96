#include "collectors/process_collector.h"

#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "base/file.h"
#include "collectors/proc_file_size.h"
#include "collectors/proc_limits.h"
#include "collectors/proc_stat.h"

namespace sfprom::collectors {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::newConstSample;
using metrics::newDesc;
using metrics::Sample;
using metrics::Sink;

namespace {
constexpr double kTicksPerSecond = 100;

void yieldSample(Sink<Sample>& sink, const DescPtr& desc, MetricType type, double value) {
  // Without variable labels newConstSample does not fail; a sample it refused would just be left out.
  if (auto sample = newConstSample(desc, type, value)) sink.yield(std::move(*sample));
}

class ProcessStatsCollector final : public Collector {
 public:
  ProcessStatsCollector(std::filesystem::path procRoot, int pid, std::int64_t pageSize)
      : procRoot_(std::move(procRoot)),
        processDir_(procRoot_ / std::to_string(pid)),
        pageSize_(pageSize),
        procFound_(isDirectory(procRoot_)) {}

  void describe(Sink<DescPtr>& sink) const override {
    for (const DescPtr& desc :
         {cpu_, virtualMemory_, residentMemory_, startTime_, openFds_, maxFds_, virtualMemoryMax_})
      sink.yield(desc);
  }

  void collect(Sink<Sample>& sink, const Deadline&) const override {
    if (!procFound_ || !isDirectory(processDir_)) return;
    collectStat(sink);
    if (auto fds = countEntries(processDir_ / "fd"))
      yieldSample(sink, openFds_, MetricType::gauge, static_cast<double>(*fds));
    collectLimits(sink);
  }

 private:
  static bool isDirectory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  }

  void collectStat(Sink<Sample>& sink) const {
    auto text = readWholeFile(processDir_ / "stat", kMaxProcFileBytes);
    if (!text) return;
    auto stat = parseProcStat(*text);
    if (!stat) return;
    yieldSample(sink, cpu_, MetricType::counter,
                static_cast<double>(stat->userTicks + stat->systemTicks) / kTicksPerSecond);
    yieldSample(sink, virtualMemory_, MetricType::gauge, static_cast<double>(stat->virtualBytes));
    yieldSample(sink, residentMemory_, MetricType::gauge,
                static_cast<double>(stat->residentPages) * static_cast<double>(pageSize_));

    auto system = readWholeFile(procRoot_ / "stat", kMaxProcFileBytes);
    if (!system) return;
    auto bootTime = parseBootTime(*system);
    if (!bootTime) return;
    yieldSample(sink, startTime_, MetricType::gauge,
                static_cast<double>(*bootTime) + static_cast<double>(stat->startTicks) / kTicksPerSecond);
  }

  void collectLimits(Sink<Sample>& sink) const {
    auto text = readWholeFile(processDir_ / "limits", kMaxProcFileBytes);
    if (!text) return;
    auto limits = parseProcLimits(*text);
    if (!limits) return;
    if (limits->openFiles)
      yieldSample(sink, maxFds_, MetricType::gauge, static_cast<double>(*limits->openFiles));
    if (limits->addressSpace)
      yieldSample(sink, virtualMemoryMax_, MetricType::gauge, static_cast<double>(*limits->addressSpace));
  }

  const std::filesystem::path procRoot_;
  const std::filesystem::path processDir_;
  const std::int64_t pageSize_;
  const bool procFound_;

  const DescPtr cpu_ =
      newDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {});
  const DescPtr virtualMemory_ = newDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.", {});
  const DescPtr residentMemory_ =
      newDesc("process_resident_memory_bytes", "Resident memory size in bytes.", {});
  const DescPtr startTime_ =
      newDesc("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", {});
  const DescPtr openFds_ = newDesc("process_open_fds", "Number of open file descriptors.", {});
  const DescPtr maxFds_ = newDesc("process_max_fds", "Maximum number of open file descriptors.", {});
  const DescPtr virtualMemoryMax_ =
      newDesc("process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes.", {});
};
}  // namespace

std::shared_ptr<const Collector> newProcessStatsCollector(std::filesystem::path procRoot) {
  return newProcessStatsCollector(std::move(procRoot), static_cast<int>(::getpid()), ::sysconf(_SC_PAGESIZE));
}

std::shared_ptr<const Collector> newProcessStatsCollector(std::filesystem::path procRoot, int pid,
                                                          std::int64_t pageSize) {
  return std::make_shared<const ProcessStatsCollector>(std::move(procRoot), pid, pageSize);
}

}  // namespace sfprom::collectors
