#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "metrics/process_collector.h"
#include "metrics/registry.h"
#include "metrics_support.h"

namespace sfprom::metrics {
namespace {

using testing::fixedCollector;

struct RegistrationCase {
  std::string name;
  std::vector<std::vector<DescPtr>> earlier;  // collectors registered first, successfully
  std::vector<DescPtr> last;
  std::string error;  // part of the last registration's error; empty when it succeeds
};

TEST(MetricsRegistryTest, RegisterChecksDescriptors) {
  auto x = [](std::string help = "Help.", std::vector<std::string> labels = {},
              std::vector<LabelPair> constant = {}) {
    return newDesc("x", std::move(help), std::move(labels), std::move(constant));
  };
  const RegistrationCase cases[] = {
      {"valid", {}, {x(), newDesc("ns:y_1", "", {"a", "b_2"}, {{"_c", "é"}})}, ""},
      {"bad metric name", {}, {newDesc("1x", "", {})}, "is invalid: \"1x\" is not a valid metric name"},
      {"bad metric name characters", {}, {newDesc("x-y", "", {})}, "is not a valid metric name"},
      {"bad variable label", {}, {x("h", {"a-b"})}, "is invalid: \"a-b\" is not a valid label name"},
      {"reserved constant label", {}, {x("h", {}, {{"__a", "v"}})}, "\"__a\" is not a valid label name"},
      {"constant value not UTF-8",
       {},
       {x("h", {}, {{"a", "\xc3"}})},
       "label value \"\\xc3\" is not valid UTF-8"},
      {"label given twice", {}, {x("h", {"a"}, {{"a", "v"}})}, "duplicate label name \"a\""},
      {"same identity",
       {{x()}},
       {x()},
       "already exists with the same fully-qualified name and const label values"},
      {"same identity, other labels", {{x("Help.", {"a"})}}, {x("Help.", {"b"})}, "already exists"},
      {"other constant value", {{x("h", {}, {{"env", "a"}})}}, {x("h", {}, {{"env", "b"}})}, ""},
      {"other help",
       {{x("h", {}, {{"env", "a"}})}},
       {x("other", {}, {{"env", "b"}})},
       "has different label names or a different help string"},
      {"other label names",
       {{x("h", {"a"}, {{"env", "a"}})}},
       {x("h", {"b"}, {{"env", "b"}})},
       "has different label names or a different help string"},
      {"inconsistent within one collector",
       {},
       {x("h", {}, {{"env", "a"}}), x("other", {}, {{"env", "b"}})},
       "descriptors reported by collector have inconsistent label names or help strings"},
      {"one descriptor twice in one collector", {}, {x(), x()}, ""},
  };
  for (const RegistrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Registry registry;
    for (const auto& descs : c.earlier) ASSERT_TRUE(registry.Register(fixedCollector(descs, {})));
    auto registered = registry.Register(fixedCollector(c.last, {}));
    if (c.error.empty()) {
      EXPECT_TRUE(registered) << registered.error().message;
    } else {
      ASSERT_FALSE(registered);
      EXPECT_NE(registered.error().message.find(c.error), std::string::npos) << registered.error().message;
    }
  }
}

TEST(MetricsRegistryTest, SameCollectorTwiceFails) {
  Registry registry;
  auto described = fixedCollector({newDesc("x", "", {})}, {});
  auto silent = fixedCollector({}, {});
  for (const auto& collector : {described, silent}) {
    ASSERT_TRUE(registry.Register(collector));
    auto again = registry.Register(collector);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "duplicate metrics collector registration attempted");
  }
}

TEST(MetricsRegistryTest, FailedRegistrationRegistersNothing) {
  Registry registry;
  auto fresh = newDesc("fresh", "", {});
  ASSERT_FALSE(registry.Register(fixedCollector({fresh, newDesc("bad name", "", {})}, {})));
  EXPECT_TRUE(registry.Register(fixedCollector({fresh}, {})));
}

TEST(MetricsRegistryDeathTest, MustRegisterEndsTheProcessWithStatus2) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Registry registry;
  auto collector = fixedCollector({newDesc("x", "", {})}, {});
  EXPECT_EXIT(mustRegister(registry, {collector, collector}), ::testing::ExitedWithCode(2),
              "^duplicate metrics collector registration attempted\n$");
}

TEST(MetricsRegistryTest, DefaultRegistryHoldsTheStandardCollectors) {
  Registry& registry = defaultRegistry();
  EXPECT_EQ(&registry, &defaultRegistry());
  auto again = registry.Register(newProcessStatsCollector());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message.find("process_cpu_seconds_total"), std::string::npos);

  Gathered gathered = registry.Gather();
  ASSERT_FALSE(gathered.error) << gathered.error->message;
  auto has = [&](auto predicate) {
    return std::any_of(gathered.families.begin(), gathered.families.end(), predicate);
  };
  EXPECT_TRUE(has([](const Family& f) { return f.name == "process_open_fds"; }));
  EXPECT_TRUE(has([](const Family& f) { return f.name.starts_with("cxx_"); }));
}

}  // namespace
}  // namespace sfprom::metrics
