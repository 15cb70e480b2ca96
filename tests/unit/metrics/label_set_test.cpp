#include "metrics/label_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sfprom::metrics {
namespace {

// Sets written into shared blocks read back exactly, whatever their sizes, and stay readable after
// the store and the other sets of their block are gone.
TEST(LabelSetTest, SetsOfOneStoreReadBackAfterTheStoreIsGone) {
  const std::string big(100 * 1024, 'x');  // larger than any block the store makes by itself
  const std::vector<std::vector<LabelPair>> written = {
      {{"status", "Open"}, {"owner", "Zoé"}},
      {{"a", ""}, {"", "no name"}},
      {{"nul", std::string("a\0b", 3)}},
      {{"big", big}, {"after", "big"}},
  };
  std::vector<LabelSet> kept;
  {
    LabelStore store;
    for (int round = 0; round < 200; ++round)  // enough to fill several blocks
      for (const auto& pairs : written) {
        std::vector<Label> labels(pairs.begin(), pairs.end());
        LabelSet set = store.add(labels);
        if (round % 50 == 0) kept.push_back(set);
      }
  }
  ASSERT_EQ(kept.size(), 4 * written.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kept[i].pairs(), written[i % written.size()]);
  }
}

TEST(LabelSetTest, EqualWhenTheSamePairsComeInTheSameOrder) {
  const LabelSet set{{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(set, (LabelSet{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(set, LabelSet(set));
  EXPECT_NE(set, (LabelSet{{"b", "2"}, {"a", "1"}}));
  EXPECT_NE(set, (LabelSet{{"a", "1"}, {"b", "2"}, {"c", ""}}));
  EXPECT_NE(set, (LabelSet{{"a", "1"}, {"b", "22"}}));
  EXPECT_NE(set, (LabelSet{{"a", "12"}, {"b", ""}}));  // the same bytes, split differently
  EXPECT_EQ(LabelSet(), LabelSet(std::vector<LabelPair>{}));
  EXPECT_TRUE(LabelSet().empty());
}

}  // namespace
}  // namespace sfprom::metrics
