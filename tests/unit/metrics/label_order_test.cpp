#include "metrics/label_order.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace sfprom::metrics {
namespace {

// Values built from few bytes (NUL and 0xff among them) with long shared beginnings, so that
// prefixes, equal values, ends within and at the edge of eight-byte words all occur.
std::string randomValue(std::mt19937& random) {
  static const std::string kStarts[] = {"", "Acme Corporation / Support / ", "abcdefgh", "abcdefg",
                                        std::string("abcdefgh\0", 9)};
  static const char kBytes[] = {'\0', 'a', 'b', '\xff'};
  std::string value = kStarts[random() % std::size(kStarts)];
  for (std::size_t n = random() % 11; n > 0; --n) value += kBytes[random() % std::size(kBytes)];
  return value;
}

TEST(LabelOrderTest, AgreesWithComparingValuesPairByPair) {
  std::mt19937 random(20261216);
  for (std::size_t size : {0u, 1u, 2u, 11u, 13u, 40u, 300u, 3000u}) {
    SCOPED_TRACE(size);
    std::vector<Sample> samples(size);
    std::vector<std::vector<std::string>> values(size);
    std::vector<std::uint64_t> arrivals(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Mostly two labels, some with fewer or more; names that differ do not matter.
      const std::size_t count = random() % 8 == 0 ? random() % 4 : 2;
      std::vector<Label> labels;
      for (std::size_t l = 0; l < count; ++l) values[i].push_back(randomValue(random));
      const std::vector<std::string> names = {"a", "b", random() % 2 ? "c" : "d", "e"};
      for (std::size_t l = 0; l < count; ++l) labels.emplace_back(names[l], values[i][l]);
      samples[i].labels = LabelSet(std::span<const Label>(labels));
      arrivals[i] = (i * 7919) % (size + 1);  // not the index order
    }
    std::vector<std::uint32_t> expected(size);
    for (std::uint32_t i = 0; i < size; ++i) expected[i] = i;
    std::sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (values[a].size() != values[b].size()) return values[a].size() < values[b].size();
      if (values[a] != values[b]) return values[a] < values[b];
      return arrivals[a] < arrivals[b];
    });
    EXPECT_EQ(orderByLabelValues(samples, arrivals), expected);
  }
}

// One eight-digit value per sample, ordered so that a quicksort taking the median of the first,
// middle and last of a group as its pivot, and partitioning as the sorter does, parts off only two
// samples at a time: the group is played through with values handed out as they are looked at, the
// two lowest going to the first and middle places of each group, all others staying higher. The
// last few share one value.
std::vector<std::string> valuesAgainstMedianOfThree(std::size_t size) {
  constexpr std::size_t kUnset = ~std::size_t{0};
  std::vector<std::size_t> rank(size, kUnset);  // by sample
  std::vector<std::size_t> items(size);         // samples, by place
  std::iota(items.begin(), items.end(), 0);
  std::size_t next = 0, from = 0;
  for (std::size_t n = size; n > 12; n = size - from) {
    std::size_t* group = items.data() + from;
    const std::size_t low = group[0], pivot = group[n / 2];
    rank[low] = next++;
    rank[pivot] = next++;
    auto side = [&](std::size_t sample) { return sample == low ? -1 : sample == pivot ? 0 : 1; };
    std::size_t less = 0, at = 0, more = n;
    while (at < more) {
      if (side(group[at]) < 0)
        std::swap(group[less++], group[at++]);
      else if (side(group[at]) > 0)
        std::swap(group[at], group[--more]);
      else
        ++at;
    }
    from += more;
  }
  std::vector<std::string> values(size);
  for (std::size_t i = 0; i < size; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%08zu", rank[i] != kUnset ? rank[i] : next);
    values[i] = text;
  }
  return values;
}

// Runs task on a thread with a stack of stackSize bytes, as a connection is served.
void onStackOf(std::size_t stackSize, std::function<void()> task) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* run) -> void* {
        (*static_cast<std::function<void()>*>(run))();
        return nullptr;
      },
      &task);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(started, 0);
  pthread_join(thread, nullptr);
}

// Values from the org choose how the sort parts them; an order crafted against its pivot choice
// still sorts, in the stack of a connection's thread and then some to spare.
TEST(LabelOrderTest, CraftedOrderSortsInASmallStack) {
  constexpr std::size_t kSize = 40000;
  const std::vector<std::string> values = valuesAgainstMedianOfThree(kSize);
  std::vector<Sample> samples(kSize);
  std::vector<std::uint64_t> arrivals(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    samples[i].labels = LabelSet{{"subject", values[i]}};
    arrivals[i] = kSize - i;
  }
  std::vector<std::uint32_t> order;
  onStackOf(256 * 1024, [&] { order = orderByLabelValues(samples, arrivals); });
  std::vector<std::uint32_t> expected(kSize);
  std::iota(expected.begin(), expected.end(), 0);
  std::sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
    return values[a] != values[b] ? values[a] < values[b] : arrivals[a] < arrivals[b];
  });
  EXPECT_EQ(order, expected);
}

TEST(LabelOrderTest, SameValuesIgnoreNames) {
  const LabelSet a{{"x", "1"}, {"y", "2"}};
  EXPECT_TRUE(sameLabelValues(a, LabelSet{{"p", "1"}, {"q", "2"}}));
  EXPECT_FALSE(sameLabelValues(a, LabelSet{{"x", "1"}}));
  EXPECT_FALSE(sameLabelValues(a, LabelSet{{"x", "1"}, {"y", std::string_view("2\0", 2)}}));
}

}  // namespace
}  // namespace sfprom::metrics
