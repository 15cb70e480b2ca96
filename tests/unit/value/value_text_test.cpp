#include "value/value_text.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace sfprom {
namespace {

TEST(ValueTextTest, EveryKindOfValue) {
  const struct {
    Value input;
    const char* expected;
  } cases[] = {
      {Value("New"), "New"},
      {Value(""), ""},
      {Value(nullptr), "<nil>"},
      {Value(3.0), "3"},
      {Value(1e6), "1e+06"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(ValueMap{}), "map[]"},
      {Value(ValueList{}), "[]"},
      {Value(ValueMap{{"b", 2.0}, {"_", "u"}, {"a", nullptr}, {"B", "x"}}), "map[B:x _:u a:<nil> b:2]"},
      {Value(ValueList{"a b", 1.5, ValueList{true}, ValueMap{{"type", "AggregateResult"}}}),
       "[a b 1.5 [true] map[type:AggregateResult]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(valueText(c.input), c.expected);
  }
}

TEST(ValueTextTest, ReferencePrintsTheObjectAddressInLowerCaseHex) {
  auto object = std::make_shared<int>(7);
  char expected[32];
  std::snprintf(expected, sizeof expected, "0x%lx", reinterpret_cast<unsigned long>(object.get()));
  EXPECT_EQ(valueText(Value(ObjectRef{object})), expected);
  EXPECT_EQ(valueText(Value(ValueMap{{"__client__", ObjectRef{object}}})),
            std::string("map[__client__:") + expected + "]");
}

TEST(ValueTextTest, LookupOfAMissingKeyGivesNull) {
  ValueMap row{{"Type", nullptr}};
  EXPECT_TRUE(lookup(row, "Type").isNull());
  EXPECT_TRUE(lookup(row, "Missing").isNull());
}

}  // namespace
}  // namespace sfprom
