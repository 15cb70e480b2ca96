#include "metrics/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "collectors/process_collector.h"
#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::metrics {
namespace {

using testing::fixedCollector;

struct RegistrationCase {
  std::string name;
  std::vector<std::vector<DescPtr>> earlier;  // collectors registered first, successfully
  std::vector<DescPtr> last;
  std::string error;  // part of the last registration's error; empty when it succeeds
};

TEST(RegistryTest, RegisterChecksDescriptors) {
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
    for (const auto& descs : c.earlier) ASSERT_TRUE(registry.add(fixedCollector(descs, {})));
    auto registered = registry.add(fixedCollector(c.last, {}));
    if (c.error.empty()) {
      EXPECT_TRUE(registered) << registered.error().message;
    } else {
      ASSERT_FALSE(registered);
      EXPECT_NE(registered.error().message.find(c.error), std::string::npos) << registered.error().message;
    }
  }
}

TEST(RegistryTest, SameCollectorTwiceFails) {
  Registry registry;
  auto described = fixedCollector({newDesc("x", "", {})}, {});
  auto silent = fixedCollector({}, {});
  for (const auto& collector : {described, silent}) {
    ASSERT_TRUE(registry.add(collector));
    auto again = registry.add(collector);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "duplicate metrics collector registration attempted");
  }
}

TEST(RegistryTest, FailedRegistrationRegistersNothing) {
  Registry registry;
  auto fresh = newDesc("fresh", "", {});
  ASSERT_FALSE(registry.add(fixedCollector({fresh, newDesc("bad name", "", {})}, {})));
  EXPECT_TRUE(registry.add(fixedCollector({fresh}, {})));
}

TEST(RegistryTest, AddAllStopsAtTheFirstFailureAndKeepsWhatCameBefore) {
  Registry registry;
  auto first = fixedCollector({newDesc("first", "", {})}, {});
  auto twice = fixedCollector({newDesc("twice", "", {})}, {});
  auto after = fixedCollector({newDesc("after", "", {})}, {});
  Status added = addAll(registry, {first, twice, twice, after});
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "duplicate metrics collector registration attempted");
  EXPECT_FALSE(registry.add(first));  // kept
  EXPECT_TRUE(registry.add(after));   // never reached
}

}  // namespace
}  // namespace sfprom::metrics
