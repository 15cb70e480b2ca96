#include "collectors/process_collector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace sfprom::collectors {
namespace {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::Sample;
using metrics::Sink;

namespace fs = std::filesystem;

template <class T>
class VectorSink final : public Sink<T> {
 public:
  void yield(T item) override { items.push_back(std::move(item)); }
  std::vector<T> items;
};

std::vector<std::string> describedNames(const Collector& collector) {
  VectorSink<DescPtr> sink;
  collector.describe(sink);
  std::vector<std::string> names;
  for (const DescPtr& desc : sink.items) names.push_back(desc->name);
  return names;
}

std::vector<Sample> collect(const Collector& collector) {
  VectorSink<Sample> sink;
  collector.collect(sink, Deadline());
  return sink.items;
}

std::map<std::string, double> valuesByName(const std::vector<Sample>& samples) {
  std::map<std::string, double> values;
  for (const Sample& s : samples) EXPECT_TRUE(values.emplace(s.desc->name, s.value).second) << s.desc->name;
  return values;
}

// A proc tree in a fresh temporary directory, removed with the object.
class ProcTree {
 public:
  ProcTree() {
    std::string pattern = (fs::temp_directory_path() / "proc_tree_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
  }
  ~ProcTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ProcTree(const ProcTree&) = delete;
  ProcTree& operator=(const ProcTree&) = delete;

  const fs::path& root() const { return root_; }

  void write(const fs::path& relative, const std::string& content) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }
  void makeDirectory(const fs::path& relative) const { fs::create_directories(root_ / relative); }

 private:
  fs::path root_;
};

constexpr int kPid = 4242;
constexpr std::int64_t kPageSize = 4096;

// The command name holds ") (" and spaces; cutime and cstime (fields 16, 17) differ from utime and
// stime so that reading a neighbouring field shows.
const std::string kStat =
    "4242 (sf) (prom x) S 1 4242 4242 0 -1 4194560 1200 0 3 0 250 50 7 9 20 0 4 0 250 123456789 1000 "
    "18446744073709551615 1 1 0 0 0 0 0 4096 17003 0 0 0 17 1 0 0 0 0 0\n";
const std::string kSystemStat =
    "cpu  10132153 290696 3084719 46828483 16683 0 25195 0 0 0\n"
    "intr 1462898 0 0 0\n"
    "ctxt 2392922\n"
    "btime 1500000000\n"
    "processes 26442\n";

std::string limitsWith(const std::string& openFiles, const std::string& addressSpace,
                       const std::string& extraLine = "") {
  return "Limit                     Soft Limit           Hard Limit           Units     \n"
         "Max cpu time              unlimited            unlimited            seconds   \n"
         "Max stack size            8388608              unlimited            bytes     \n"
         "Max open files            " +
         openFiles +
         "                 524288               files     \n"
         "Max address space         " +
         addressSpace +
         "            unlimited            bytes     \n"
         "Max nice priority         0                    0                    \n" +
         extraLine;
}
const std::string kLimits = limitsWith("1024", "unlimited");

const std::map<std::string, double> kAllSamples = {
    {"process_cpu_seconds_total", 3},  // (250 + 50) ticks / 100
    {"process_virtual_memory_bytes", 123456789},
    {"process_resident_memory_bytes", 4096000},    // 1000 pages of 4096 bytes
    {"process_start_time_seconds", 1500000002.5},  // boot time + 250 ticks / 100
    {"process_open_fds", 3},
    {"process_max_fds", 1024},
    {"process_virtual_memory_max_bytes", -1},  // unlimited
};

TEST(ProcessCollectorTest, DescribesTheSevenMetrics) {
  const struct {
    const char* name;
    const char* help;
  } expected[] = {
      {"process_cpu_seconds_total", "Total user and system CPU time spent in seconds."},
      {"process_virtual_memory_bytes", "Virtual memory size in bytes."},
      {"process_resident_memory_bytes", "Resident memory size in bytes."},
      {"process_start_time_seconds", "Start time of the process since unix epoch in seconds."},
      {"process_open_fds", "Number of open file descriptors."},
      {"process_max_fds", "Maximum number of open file descriptors."},
      {"process_virtual_memory_max_bytes", "Maximum amount of virtual memory available in bytes."},
  };
  VectorSink<DescPtr> sink;
  newProcessStatsCollector()->describe(sink);
  ASSERT_EQ(sink.items.size(), std::size(expected));
  for (std::size_t i = 0; i < sink.items.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(sink.items[i]->name, expected[i].name);
    EXPECT_EQ(sink.items[i]->help, expected[i].help);
    EXPECT_TRUE(sink.items[i]->variableLabels.empty());
    EXPECT_TRUE(sink.items[i]->constLabels.empty());
  }
}

TEST(ProcessCollectorTest, ReadsAFixtureTreeAndLeavesOutWhatFails) {
  const std::set<std::string> statSamples = {"process_cpu_seconds_total", "process_virtual_memory_bytes",
                                             "process_resident_memory_bytes", "process_start_time_seconds"};
  const std::set<std::string> limitSamples = {"process_max_fds", "process_virtual_memory_max_bytes"};
  const struct {
    const char* name;
    std::optional<std::string> stat;        // <pid>/stat; absent: no such file
    std::optional<std::string> systemStat;  // stat under the root
    std::optional<std::string> limits;      // <pid>/limits
    bool fdListable;                        // otherwise <pid>/fd is a plain file
    std::set<std::string> missing;
    std::map<std::string, double> changed;
  } cases[] = {
      {"everything readable", kStat, kSystemStat, kLimits, true, {}, {}},
      {"soft limits as numbers",
       kStat,
       kSystemStat,
       limitsWith("+1024", "8589934592"),
       true,
       {},
       {{"process_virtual_memory_max_bytes", 8589934592}}},
      {"negative soft limit",
       kStat,
       kSystemStat,
       limitsWith("-2", "unlimited"),
       true,
       {},
       {{"process_max_fds", -2}}},
      {"limits without the two rows",
       kStat,
       kSystemStat,
       "Limit                     Soft Limit           Hard Limit           Units     \n"
       "Max cpu time              unlimited            unlimited            seconds   \n",
       true,
       limitSamples,
       {}},
      {"malformed soft limit in another row",
       kStat,
       kSystemStat,
       limitsWith("1024", "unlimited",
                  "Max realtime timeout      lots                 unlimited            us\n"),
       true,
       limitSamples,
       {}},
      {"soft limit beyond 64 bits",
       kStat,
       kSystemStat,
       limitsWith("9223372036854775808", "unlimited"),
       true,
       limitSamples,
       {}},
      {"limits line of one column",
       kStat,
       kSystemStat,
       limitsWith("1024", "unlimited", "Max open files 1 2\n"),
       true,
       limitSamples,
       {}},
      {"limits line of two columns",
       kStat,
       kSystemStat,
       limitsWith("1024", "unlimited", "Max files  5\n"),
       true,
       limitSamples,
       {}},
      {"no limits file", kStat, kSystemStat, std::nullopt, true, limitSamples, {}},
      {"descriptor directory cannot be listed", kStat, kSystemStat, kLimits, false, {"process_open_fds"}, {}},
      {"no btime row",
       kStat,
       "cpu  1 2 3\nprocesses 26442\n",
       kLimits,
       true,
       {"process_start_time_seconds"},
       {}},
      {"btime not a number", kStat, "btime 15e8\n", kLimits, true, {"process_start_time_seconds"}, {}},
      {"no system stat", kStat, std::nullopt, kLimits, true, {"process_start_time_seconds"}, {}},
      {"no process stat", std::nullopt, kSystemStat, kLimits, true, statSamples, {}},
      {"stat without closing bracket",
       "4242 (sf S 1 4242 4242 0 -1 4194560 1200 0 3 0 250 50 7 9 20 0 4 0 250 1 1\n",
       kSystemStat,
       kLimits,
       true,
       statSamples,
       {}},
      {"stat cut short before rss",
       "4242 (sf) S 1 4242 4242 0 -1 4194560 1200 0 3 0 250 50 7 9 20 0 4 0 250 1\n",
       kSystemStat,
       kLimits,
       true,
       statSamples,
       {}},
      {"stat field not a number",
       "4242 (sf) S 1 4242 4242 0 -1 4194560 1200 0 3 0 2x0 50 7 9 20 0 4 0 250 1 1\n",
       kSystemStat,
       kLimits,
       true,
       statSamples,
       {}},
  };
  const std::vector<std::string> order = describedNames(*newProcessStatsCollector());

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree tree;
    const fs::path pidDir = std::to_string(kPid);
    tree.makeDirectory(pidDir);
    if (c.stat) tree.write(pidDir / "stat", *c.stat);
    if (c.systemStat) tree.write("stat", *c.systemStat);
    if (c.limits) tree.write(pidDir / "limits", *c.limits);
    if (c.fdListable) {
      tree.makeDirectory(pidDir / "fd");
      for (const char* fd : {"0", "1", "2"})
        fs::create_symlink("/dev/null", tree.root() / pidDir / "fd" / fd);
    } else {
      tree.write(pidDir / "fd", "");
    }

    std::map<std::string, double> expected;
    for (const auto& [name, value] : kAllSamples)
      if (!c.missing.contains(name)) expected[name] = value;
    for (const auto& [name, value] : c.changed) expected[name] = value;

    const std::vector<Sample> samples = collect(*newProcessStatsCollector(tree.root(), kPid, kPageSize));
    EXPECT_EQ(valuesByName(samples), expected);

    std::vector<std::string> yielded;
    for (const Sample& s : samples) {
      yielded.push_back(s.desc->name);
      EXPECT_EQ(s.type, s.desc->name == "process_cpu_seconds_total" ? MetricType::counter : MetricType::gauge)
          << s.desc->name;
      EXPECT_TRUE(s.labels.empty());
    }
    std::vector<std::string> describedOrder;
    for (const std::string& name : order)
      if (expected.contains(name)) describedOrder.push_back(name);
    EXPECT_EQ(yielded, describedOrder);
  }
}

TEST(ProcessCollectorTest, YieldsNothingWithoutTheProcessDirectory) {
  ProcTree tree;
  tree.write("stat", kSystemStat);
  tree.write(fs::path(std::to_string(kPid)) / "stat", kStat);
  tree.write(fs::path(std::to_string(kPid)) / "limits", kLimits);
  const struct {
    const char* name;
    fs::path root;
    int pid;
  } cases[] = {
      {"no such root", tree.root() / "absent", kPid},
      {"root is a plain file", tree.root() / "stat", kPid},
      {"no directory for the pid", tree.root(), kPid + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(collect(*newProcessStatsCollector(c.root, c.pid, kPageSize)).empty());
  }
}

TEST(ProcessCollectorTest, TakesWhetherTheRootExistsOnceAtConstruction) {
  ProcTree tree;
  const fs::path root = tree.root() / "proc";
  auto collector = newProcessStatsCollector(root, kPid, kPageSize);

  tree.write("proc/stat", kSystemStat);
  tree.write(fs::path("proc") / std::to_string(kPid) / "stat", kStat);
  EXPECT_TRUE(collect(*collector).empty());
  EXPECT_FALSE(collect(*newProcessStatsCollector(root, kPid, kPageSize)).empty());
}

TEST(ProcessCollectorTest, ReadsTheRealProcFileSystem) {
  const std::vector<Sample> samples = collect(*newProcessStatsCollector());
  const std::map<std::string, double> values = valuesByName(samples);
  ASSERT_EQ(values.size(), 7u);

  std::size_t fds = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator() && fds < 100000;
       ++it)
    ++fds;
  // Either listing may count its own descriptor for the directory.
  EXPECT_NEAR(values.at("process_open_fds"), static_cast<double>(fds), 2);
  EXPECT_GT(values.at("process_resident_memory_bytes"), 0);
  EXPECT_GE(values.at("process_virtual_memory_bytes"), values.at("process_resident_memory_bytes"));
  EXPECT_GE(values.at("process_cpu_seconds_total"), 0);
  EXPECT_GT(values.at("process_start_time_seconds"), 1e9);
  EXPECT_TRUE(values.at("process_max_fds") == -1 ||
              values.at("process_max_fds") >= values.at("process_open_fds"));
  EXPECT_TRUE(values.at("process_virtual_memory_max_bytes") == -1 ||
              values.at("process_virtual_memory_max_bytes") > 0);
}

}  // namespace
}  // namespace sfprom::collectors
