#include "collectors/runtime_collector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_census.h"

namespace sfprom::collectors {
namespace {

using metrics::Collector;
using metrics::DescPtr;
using metrics::MetricType;
using metrics::Sample;
using metrics::Sink;

template <class T>
class VectorSink final : public Sink<T> {
 public:
  void yield(T item) override { items.push_back(std::move(item)); }
  std::vector<T> items;
};

std::vector<DescPtr> describe(const Collector& collector) {
  VectorSink<DescPtr> sink;
  collector.describe(sink);
  return sink.items;
}

std::map<std::string, double> collectValues(const Collector& collector) {
  VectorSink<Sample> sink;
  collector.collect(sink, Deadline());
  std::map<std::string, double> values;
  for (const Sample& s : sink.items) values[s.desc->name] = s.value;
  return values;
}

bool isLowerSnakeCase(const std::string& name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

TEST(RuntimeCollectorTest, DescribeAndCollectAgreeInNamesAndOrder) {
  auto collector = newRuntimeStatsCollector();
  std::vector<std::string> described;
  for (const DescPtr& desc : describe(*collector)) described.push_back(desc->name);

  VectorSink<Sample> sink;
  collector->collect(sink, Deadline());
  std::vector<std::string> collected;
  for (const Sample& s : sink.items) {
    collected.push_back(s.desc->name);
    SCOPED_TRACE(s.desc->name);
    EXPECT_EQ(s.type, MetricType::gauge);
    EXPECT_TRUE(s.desc->variableLabels.empty());
  }
  // On Linux with /proc mounted every figure is readable, so nothing is left out.
  EXPECT_EQ(collected, described);
}

TEST(RuntimeCollectorTest, NamesShareOnePrefixAndMemoryStatisticsALongerOne) {
  const std::vector<DescPtr> descs = describe(*newRuntimeStatsCollector());
  ASSERT_GT(descs.size(), 3u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < descs.size(); ++i) {
    const std::string& name = descs[i]->name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(isLowerSnakeCase(name));
    EXPECT_TRUE(seen.insert(name).second) << "duplicate";
    EXPECT_FALSE(descs[i]->help.empty());
    // The task, thread and build-information metrics come first, the memory statistics after.
    EXPECT_EQ(name.starts_with("cxx_memstats_"), i >= 3);
    EXPECT_TRUE(name.starts_with("cxx_"));
  }
}

TEST(RuntimeCollectorTest, BuildInfoNamesTheCompilerAndLibraries) {
  VectorSink<Sample> sink;
  newRuntimeStatsCollector()->collect(sink, Deadline());
  const Sample* info = nullptr;
  for (const Sample& s : sink.items)
    if (s.desc->name == "cxx_build_info") info = &s;
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->value, 1);
  ASSERT_EQ(info->labels.size(), 1u);
  EXPECT_EQ(info->labels[0].first, "version");
  const std::string_view version = info->labels[0].second;
  for (const char* part : {"gcc ", "libstdc++ ", "glibc "}) {
    SCOPED_TRACE(part);
    EXPECT_NE(version.find(part), std::string::npos) << version;
  }
}

// Read from /proc, and where /proc cannot be read, from the threads the program counts itself.
TEST(RuntimeCollectorTest, CountsAThreadThatIsAliveWithOrWithoutProc) {
  for (const char* procRoot : {"/proc", "/nonexistent-proc"}) {
    SCOPED_TRACE(procRoot);
    const auto collector = newRuntimeStatsCollector(procRoot);
    const std::map<std::string, double> before = collectValues(*collector);
    std::promise<void> release;
    std::promise<void> started;
    std::thread worker([&] {
      const CountedThread counted;
      started.set_value();
      release.get_future().wait();
    });
    started.get_future().wait();

    const std::map<std::string, double> values = collectValues(*collector);
    release.set_value();
    worker.join();

    ASSERT_TRUE(values.contains("cxx_tasks") && values.contains("cxx_threads"));
    EXPECT_EQ(values.at("cxx_tasks"), before.at("cxx_tasks") + 1);
    EXPECT_EQ(values.at("cxx_threads"), before.at("cxx_threads") + 1);
  }
}

TEST(RuntimeCollectorTest, MemoryReadingSeesALargeAllocation) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer replaces malloc; glibc's statistics do not see its allocations";
#else
  // Above glibc's largest mmap threshold, so the block is a chunk mapped on its own.
  constexpr std::size_t kSize = std::size_t{64} << 20;
  auto block = std::make_unique<char[]>(kSize);      // zeroed, so every page is touched
  asm volatile("" : : "r"(block.get()) : "memory");  // keeps the allocation from being elided

  const std::map<std::string, double> values = collectValues(*newRuntimeStatsCollector());
  const struct {
    const char* name;
    double atLeast;
  } cases[] = {
      {"cxx_memstats_alloc_bytes", kSize}, {"cxx_memstats_sys_bytes", kSize},
      {"cxx_memstats_mmap_bytes", kSize},  {"cxx_memstats_mmap_chunks", 1},
      {"cxx_memstats_data_bytes", kSize},  {"cxx_memstats_resident_anon_bytes", kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(values.at(c.name), c.atLeast);
  }
#endif
}

}  // namespace
}  // namespace sfprom::collectors
