#include "metrics/label_set.h"

#include <gtest/gtest.h>

#include <memory>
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

// Names are shared within a block only while they are the same text: a name changed in place is
// written afresh, and names of owners (descriptors) interleaved with others and with longer sets
// read back as given.
TEST(LabelSetTest, SharedNamesFollowTheirText) {
  LabelStore store;
  std::string name = "status";
  const LabelSet before = store.add(std::vector<Label>{{name, "Open"}});
  name[5] = 't';  // same address, other text
  const LabelSet after = store.add(std::vector<Label>{{name, "Open"}});
  EXPECT_EQ(before.pairs(), (std::vector<LabelPair>{{"status", "Open"}}));
  EXPECT_EQ(after.pairs(), (std::vector<LabelPair>{{"statut", "Open"}}));

  const auto first =
      std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "c"});
  const auto second = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"x", "y"});
  std::vector<LabelSet> sets;
  std::vector<std::vector<LabelPair>> expected;
  for (int round = 0; round < 3000; ++round) {  // several blocks
    const auto& owner = round % 3 == 1 ? second : first;
    const std::size_t count = round % 5 == 0 ? 2 : owner->size();  // now and then fewer names
    std::vector<LabelPair> pairs;
    for (std::size_t i = 0; i < count; ++i) pairs.emplace_back((*owner)[i], std::to_string(round));
    sets.push_back(store.add(
        count,
        [&](std::size_t i) -> Label {
          return {(*owner)[i], pairs[i].second};
        },
        owner));
    expected.push_back(std::move(pairs));
    if (round % 7 == 0) {  // a set without owner in between
      sets.push_back(store.add(std::vector<Label>{{"a", "free"}}));
      expected.push_back({{"a", "free"}});
    }
  }
  for (std::size_t i = 0; i < sets.size(); ++i) ASSERT_EQ(sets[i].pairs(), expected[i]) << i;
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
