#include "metrics/label_order.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(LabelOrderTest, SameValuesIgnoreNames) {
  const LabelSet a{{"x", "1"}, {"y", "2"}};
  EXPECT_TRUE(sameLabelValues(a, LabelSet{{"p", "1"}, {"q", "2"}}));
  EXPECT_FALSE(sameLabelValues(a, LabelSet{{"x", "1"}}));
  EXPECT_FALSE(sameLabelValues(a, LabelSet{{"x", "1"}, {"y", std::string_view("2\0", 2)}}));
}

}  // namespace
}  // namespace sfprom::metrics
