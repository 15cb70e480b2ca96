#include "metrics/names.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/quote.h"

namespace sfprom::metrics {
namespace {

TEST(NamesTest, MetricAndLabelNames) {
  struct Case {
    std::string_view name;
    bool metric;
    bool label;
  };
  const Case cases[] = {
      {"salesforce_cases", true, true},
      {"_x", true, true},
      {"A9", true, true},
      {"ns:sub_total", true, false},
      {":x", true, false},
      {"__name__", true, false},
      {"__", true, false},
      {"_", true, true},
      {"", false, false},
      {"9x", false, false},
      {"a-b", false, false},
      {"a b", false, false},
      {"é", false, false},
      {"a.b", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidMetricName(c.name), c.metric);
    EXPECT_EQ(isValidLabelName(c.name), c.label);
  }
}

TEST(NamesTest, QuotedText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "\"\""},
      {"salesforce_cases", "\"salesforce_cases\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string_view("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xff\xc3", "\"\\xff\\xc3\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a surrogate is not UTF-8
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(quotedText(text), expected);
  }
}

}  // namespace
}  // namespace sfprom::metrics
