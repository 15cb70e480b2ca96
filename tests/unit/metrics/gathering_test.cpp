#include "metrics/gathering.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "metrics/registry.h"
#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::metrics {
namespace {

using testing::fixedCollector;
using testing::sampleOf;

const std::string kDuplicateCase =
    "collected metric \"salesforce_cases\" { label { name: \"category\" value: \"x\" } "
    "label { name: \"status\" value: \"Open\" } counter { value: 3 }} "
    "was collected before with the same name and label values";

DescPtr casesDesc() { return newDesc("salesforce_cases", "Cases.", {"status", "category"}); }

std::vector<std::string> familyNames(const Gathered& gathered) {
  std::vector<std::string> names;
  for (const Family& family : gathered.families) names.push_back(family.name);
  return names;
}

std::vector<std::vector<std::string>> labelValues(const Family& family) {
  std::vector<std::vector<std::string>> values;
  for (const Sample& sample : family.samples) {
    values.emplace_back();
    for (const auto& pair : sample.labels) values.back().emplace_back(pair.second);
  }
  return values;
}

TEST(GatheringTest, DuplicatesAreDroppedWithTheirTextAndCombined) {
  struct Case {
    int copies;
    std::string error;
  };
  const Case cases[] = {
      {1, ""},
      {2, kDuplicateCase},
      {3, "2 error(s) occurred:\n* " + kDuplicateCase + "\n* " + kDuplicateCase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    auto desc = casesDesc();
    std::vector<Sample> samples(c.copies, sampleOf(desc, MetricType::counter, 3, {"Open", "x"}));
    samples.push_back(sampleOf(desc, MetricType::counter, 4, {"Closed", "x"}));
    Registry registry;
    ASSERT_TRUE(registry.add(fixedCollector({desc}, samples)));

    Gathered gathered = registry.gather();
    EXPECT_EQ(gathered.error.value_or(Error{}).message, c.error);
    ASSERT_EQ(gathered.families.size(), 1u);
    EXPECT_EQ(gathered.families[0].samples.size(), 2u);
  }
}

// Duplicates are found once the samples are sorted; the first to arrive is kept, and every error is
// told in the order its sample arrived.
TEST(GatheringTest, TheFirstArrivalIsKeptAndErrorsComeInArrivalOrder) {
  auto desc = casesDesc();
  Registry registry;
  ASSERT_TRUE(registry.add(
      fixedCollector({desc}, {sampleOf(desc, MetricType::counter, 1, {"Open", "x"}),
                              Sample{desc, MetricType::counter, 9, {{"category", "x"}, {"status", "\xff"}}},
                              sampleOf(desc, MetricType::counter, 2, {"Open", "x"}),
                              sampleOf(desc, MetricType::counter, 4, {"Closed", "x"}),
                              sampleOf(desc, MetricType::counter, 5, {"Closed", "x"})})));
  Gathered gathered = registry.gather();
  ASSERT_EQ(gathered.families.size(), 1u);
  std::vector<double> kept;
  for (const Sample& sample : gathered.families[0].samples) kept.push_back(sample.value);
  EXPECT_EQ(kept, (std::vector<double>{4, 1}));  // Closed, then Open

  const std::string message = gathered.error.value_or(Error{}).message;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; start <= message.size(); start = end + 1) {
    end = std::min(message.find('\n', start), message.size());
    lines.push_back(message.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << message;
  EXPECT_EQ(lines[0], "3 error(s) occurred:");
  EXPECT_NE(lines[1].find("is not utf8"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("counter { value: 2 }} was collected before"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("counter { value: 5 }} was collected before"), std::string::npos) << lines[3];
}

TEST(GatheringTest, DuplicatesAcrossCollectorsAreFound) {
  auto desc = casesDesc();
  Registry registry;
  // Collectors that describe nothing are not checked at registration, only at gathering.
  ASSERT_TRUE(registry.add(fixedCollector({}, {sampleOf(desc, MetricType::counter, 3, {"Open", "x"})})));
  ASSERT_TRUE(registry.add(fixedCollector({}, {sampleOf(desc, MetricType::counter, 3, {"Open", "x"})})));
  EXPECT_EQ(registry.gather().error.value_or(Error{}).message, kDuplicateCase);
}

TEST(GatheringTest, SortsFamiliesByNameAndSamplesByLabelValues) {
  // Label names sort x before y, whatever the descriptor's order.
  auto pairs = newDesc("a_b", "", {"y", "x"});
  std::vector<Sample> first, second;
  for (auto [y, x] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"z", "a"}, {"b", "a"}, {"z", "A"}, {"a", "\xc3\xa9"}, {"a", "z"}})
    (first.size() < 3 ? first : second).push_back(sampleOf(pairs, MetricType::gauge, 1, {y, x}));
  std::vector<std::shared_ptr<const Collector>> collectors = {fixedCollector({pairs}, first),
                                                              fixedCollector({}, second)};
  for (const char* name : {"b", "a", "B", "a:b"}) {
    auto desc = newDesc(name, "", {});
    collectors.push_back(fixedCollector({desc}, {sampleOf(desc, MetricType::gauge, 1)}));
  }
  collectors.push_back(fixedCollector({newDesc("never_collected", "", {})}, {}));

  Registry registry;
  for (const auto& c : collectors) ASSERT_TRUE(registry.add(c));
  Gathered gathered = registry.gather();
  ASSERT_FALSE(gathered.error) << gathered.error->message;
  EXPECT_EQ(familyNames(gathered), (std::vector<std::string>{"B", "a", "a:b", "a_b", "b"}));
  using Values = std::vector<std::vector<std::string>>;
  EXPECT_EQ(labelValues(gathered.families[3]),
            (Values{{"A", "z"}, {"a", "b"}, {"a", "z"}, {"b", "a"}, {"z", "a"}, {"\xc3\xa9", "a"}}));
}

Sample handMade(const DescPtr& desc, MetricType type, std::vector<LabelPair> labels) {
  Sample sample;
  sample.desc = desc;
  sample.type = type;
  sample.value = 1;
  sample.labels = LabelSet(labels);
  return sample;
}

// A gauge of value 1 as a collector of many samples makes it, its labels in a store.
Sample storeSample(const DescPtr& desc, std::string_view value) {
  LabelStore store;
  return newSample(store, desc, MetricType::gauge, 1, std::vector<std::string_view>{value});
}

// Values compare as whole texts, pair by pair: a value that is a prefix of another comes first,
// NUL bytes included, and the first pair decides before the second is looked at (also past the
// first eight bytes).
TEST(GatheringTest, SamplesSortByEachValueInTurn) {
  using namespace std::string_literals;
  auto desc = newDesc("pairs", "", {"x", "y"});
  const std::vector<std::vector<std::string>> expected = {
      {"", "z"},     {"a", "z"}, {"a", "\xc3\xa9"},  {"a\0"s, ""},      {"a\0"s, "a"},
      {"a\0b"s, ""}, {"ab", ""}, {"abcdefgh1", "z"}, {"abcdefgh2", ""}, {"b", ""}};
  std::vector<Sample> samples;
  for (std::size_t i = expected.size(); i-- > 0;)
    samples.push_back(sampleOf(desc, MetricType::gauge, 1, expected[i]));
  std::swap(samples[1], samples[5]);
  Registry registry;
  ASSERT_TRUE(registry.add(fixedCollector({desc}, samples)));
  Gathered gathered = registry.gather();
  ASSERT_EQ(gathered.families.size(), 1u);
  EXPECT_EQ(labelValues(gathered.families[0]), expected);
}

TEST(GatheringTest, SamplesBreakingARuleAreDroppedAndReported) {
  auto good = newDesc("m", "Help.", {"a"});
  auto otherHelp = newDesc("m", "Other help.", {"a"});
  auto badName = newDesc("1m", "Help.", {});
  struct Case {
    std::string name;
    Sample bad;
    std::string error;
  };
  const Case cases[] = {
      {"help differs", sampleOf(otherHelp, MetricType::gauge, 1, {"z"}),
       "collected metric \"m\" { label { name: \"a\" value: \"z\" } gauge { value: 1 }} has help \"Other "
       "help.\" "
       "but should have \"Help.\""},
      {"type differs", sampleOf(good, MetricType::counter, 1, {"z"}),
       "collected metric \"m\" { label { name: \"a\" value: \"z\" } counter { value: 1 }} should be a gauge"},
      {"invalid label name", handMade(good, MetricType::gauge, {{"a-b", "z"}}),
       "collected metric \"m\" { label { name: \"a-b\" value: \"z\" } gauge { value: 1 }} has a label with "
       "an "
       "invalid name: \"a-b\""},
      {"reserved label name", handMade(good, MetricType::gauge, {{"__a", "z"}}),
       "collected metric \"m\" { label { name: \"__a\" value: \"z\" } gauge { value: 1 }} has a label with "
       "an "
       "invalid name: \"__a\""},
      {"label name twice", handMade(good, MetricType::gauge, {{"a", "y"}, {"a", "z"}}),
       "collected metric \"m\" { label { name: \"a\" value: \"y\" } label { name: \"a\" value: \"z\" } "
       "gauge { value: 1 }} has two or more labels with the same name: \"a\""},
      {"value not UTF-8", handMade(good, MetricType::gauge, {{"a", "\xff"}}),
       "collected metric \"m\" { label { name: \"a\" value: \"\\377\" } gauge { value: 1 }} has a label "
       "named "
       "\"a\" whose value is not utf8: \"\\xff\""},
      {"value of a store's sample not UTF-8", storeSample(good, "\xff"),
       "collected metric \"m\" { label { name: \"a\" value: \"\\377\" } gauge { value: 1 }} has a label "
       "named \"a\" whose value is not utf8: \"\\xff\""},
      {"invalid metric name", sampleOf(badName, MetricType::gauge, 1),
       "collected metric \"1m\" { gauge { value: 1 }} has an invalid metric name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One collector, so that the good sample arrives first and fixes the family.
    Registry registry;
    ASSERT_TRUE(registry.add(fixedCollector({}, {sampleOf(good, MetricType::gauge, 1, {"y"}), c.bad})));
    Gathered gathered = registry.gather();
    EXPECT_EQ(gathered.error.value_or(Error{}).message, c.error);
    ASSERT_EQ(familyNames(gathered), std::vector<std::string>{"m"});
    EXPECT_EQ(labelValues(gathered.families[0]), (std::vector<std::vector<std::string>>{{"y"}}));
  }
}

// More samples than the queue holds, from several collectors on threads of their own, and several
// gatherings at once.
TEST(GatheringTest, GathersManySamplesFromConcurrentCollectors) {
  constexpr int kCollectors = 4, kPerCollector = 2500, kGatherings = 3;
  testing::TakenCount taken;
  Registry registry;
  for (int c = 0; c < kCollectors; ++c) {
    auto desc = newDesc("m" + std::to_string(c), "", {"i"});
    std::vector<Sample> samples;
    for (int i = kPerCollector - 1; i >= 0; --i)
      samples.push_back(sampleOf(desc, MetricType::counter, i, {std::to_string(i)}));
    ASSERT_TRUE(registry.add(
        std::make_shared<testing::WaitingCollector>(std::vector<DescPtr>{desc}, std::move(samples), taken)));
  }
  std::vector<Gathered> results(kGatherings);
  {
    std::vector<std::jthread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = registry.gather(); });
  }
  EXPECT_EQ(taken.awaitAtLeast(0), static_cast<std::size_t>(kCollectors * kPerCollector * kGatherings));
  for (const Gathered& gathered : results) {
    ASSERT_FALSE(gathered.error);
    ASSERT_EQ(gathered.families.size(), static_cast<size_t>(kCollectors));
    for (const Family& family : gathered.families) {
      ASSERT_EQ(family.samples.size(), static_cast<size_t>(kPerCollector));
      EXPECT_TRUE(std::is_sorted(
          family.samples.begin(), family.samples.end(),
          [](const Sample& a, const Sample& b) { return a.labels[0].second < b.labels[0].second; }));
    }
  }
}

// Runs on the gathering's thread, before the gathering reads the queue, and holds it there until the
// collectors on their threads have filled the queue: they then wait for room until it is read.
class QueueFiller final : public Collector {
 public:
  explicit QueueFiller(testing::TakenCount& taken) : taken_(taken) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    sink.yield(testing::sampleOf(desc_, MetricType::gauge,
                                 static_cast<double>(taken_.awaitAtLeast(kSampleQueueCapacity))));
  }

 private:
  testing::TakenCount& taken_;
  DescPtr desc_ = newDesc("taken_while_held", "", {});
};

// A full queue holds the collectors that wait until the gathering reads it; nothing is lost.
TEST(GatheringTest, AFullQueueHoldsTheCollectorsUntilItIsRead) {
  constexpr int kPerCollector = 2 * static_cast<int>(kSampleQueueCapacity);
  testing::TakenCount taken;
  Registry registry;
  for (const char* name : {"first", "second"}) {
    auto desc = newDesc(name, "", {"i"});
    std::vector<Sample> samples;
    for (int i = 0; i < kPerCollector; ++i)
      samples.push_back(sampleOf(desc, MetricType::gauge, i, {std::to_string(i)}));
    ASSERT_TRUE(registry.add(
        std::make_shared<testing::WaitingCollector>(std::vector<DescPtr>{desc}, std::move(samples), taken)));
  }
  ASSERT_TRUE(registry.add(std::make_shared<QueueFiller>(taken)));
  Gathered gathered = registry.gather();
  ASSERT_FALSE(gathered.error) << gathered.error->message;
  ASSERT_EQ(familyNames(gathered), (std::vector<std::string>{"first", "second", "taken_while_held"}));
  // No more than the queue holds were taken while nothing read it.
  EXPECT_EQ(gathered.families[2].samples[0].value, static_cast<double>(kSampleQueueCapacity));
  for (int f = 0; f < 2; ++f)
    EXPECT_EQ(gathered.families[f].samples.size(), static_cast<size_t>(kPerCollector));
}

// Each collect waits until the other has started: this can only finish when they run at once.
class Rendezvous final : public Collector {
 public:
  struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  Rendezvous(Meeting& meeting, std::string name)
      : meeting_(meeting), desc_(newDesc(std::move(name), "", {})) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  bool waits() const override { return true; }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    std::unique_lock lock(meeting_.mutex);
    ++meeting_.count;
    meeting_.arrived.notify_all();
    bool met = meeting_.arrived.wait_for(lock, std::chrono::seconds(30), [&] { return meeting_.count >= 2; });
    lock.unlock();
    sink.yield(testing::sampleOf(desc_, MetricType::gauge, met ? 1 : 0));
  }

 private:
  Meeting& meeting_;
  DescPtr desc_;
};

// Records the thread it collected on.
class ThreadNoting final : public Collector {
 public:
  explicit ThreadNoting(std::string name) : desc_(newDesc(std::move(name), "", {})) {}
  void describe(Sink<DescPtr>& sink) const override { sink.yield(desc_); }
  void collect(Sink<Sample>& sink, const Deadline&) const override {
    thread = std::this_thread::get_id();
    sink.yield(testing::sampleOf(desc_, MetricType::gauge, 1));
  }
  mutable std::thread::id thread;

 private:
  DescPtr desc_;
};

// Collectors that wait run at the same time, each on a thread of its own; the others run on the
// gathering's thread meanwhile.
TEST(GatheringTest, CollectorsThatWaitRunAtTheSameTimeTheOthersInline) {
  Rendezvous::Meeting meeting;
  auto computing = std::make_shared<ThreadNoting>("computed");
  Registry registry;
  ASSERT_TRUE(registry.add(std::make_shared<Rendezvous>(meeting, "first")));
  ASSERT_TRUE(registry.add(computing));
  ASSERT_TRUE(registry.add(std::make_shared<Rendezvous>(meeting, "second")));
  Gathered gathered = registry.gather();
  ASSERT_EQ(familyNames(gathered), (std::vector<std::string>{"computed", "first", "second"}));
  for (const Family& family : gathered.families) EXPECT_EQ(family.samples[0].value, 1) << family.name;
  EXPECT_EQ(computing->thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace sfprom::metrics
