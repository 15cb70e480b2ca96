#include "exposition/text_exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::exposition {
namespace {

using metrics::Family;
using metrics::MetricType;
using metrics::newDesc;

using testing::sampleOf;

std::string textOf(const Family& family) {
  std::string out;
  appendText(out, family);
  return out;
}

TEST(TextExpositionTest, EscapesHelpAndLabelValues) {
  auto desc = newDesc("salesforce_cases", "Cases \"open\" by C:\\dir\nsecond line", {"status", "category"});
  Family family{desc->name,
                desc->help,
                MetricType::counter,
                {sampleOf(desc, MetricType::counter, 3, {"say \"hi\"\\ and\nbye", "plain é"})}};
  EXPECT_EQ(textOf(family),
            "# HELP salesforce_cases Cases \"open\" by C:\\\\dir\\nsecond line\n"
            "# TYPE salesforce_cases counter\n"
            "salesforce_cases{category=\"plain é\",status=\"say \\\"hi\\\"\\\\ and\\nbye\"} 3\n");
}

// Text is scanned and copied eight bytes at a time, a short end as one word: a byte to escape is
// found wherever it stands, in values (and names) of every length around those words.
TEST(TextExpositionTest, EscapesAtEveryPosition) {
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string name(size + 1, 'l');
    auto desc = newDesc("m", "", {name});
    for (char special : {'\\', '\n', '"'}) {
      for (std::size_t at = 0; at <= size; ++at) {  // at == size: nothing to escape
        SCOPED_TRACE(std::to_string(size) + " " + std::to_string(at) + " " + std::to_string(special));
        std::string value(size, 'v');
        std::string escaped = value;
        if (at < size) {
          value[at] = special;
          escaped = value.substr(0, at) + '\\' + (special == '\n' ? 'n' : special) + value.substr(at + 1);
        }
        Family family{
            desc->name, desc->help, MetricType::gauge, {sampleOf(desc, MetricType::gauge, 1, {value})}};
        EXPECT_EQ(textOf(family), "# HELP m \n# TYPE m gauge\nm{" + name + "=\"" + escaped + "\"} 1\n");
      }
    }
  }
}

TEST(TextExpositionTest, WritesValuesByTheNumberRule) {
  auto desc = newDesc("g", "", {});
  const std::pair<double, std::string> cases[] = {
      {3, "3"},
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {1e6, "1e+06"},
      {2.5e6, "2.5e+06"},
      {123456, "123456"},
      {0.0001, "0.0001"},
      {1e-5, "1e-05"},
      {0.1, "0.1"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    Family family{"g", "", MetricType::gauge, {sampleOf(desc, MetricType::gauge, value)}};
    EXPECT_EQ(textOf(family), "# HELP g \n# TYPE g gauge\ng " + text + "\n");
  }
}

TEST(TextExpositionTest, WritesConstantLabelsAndTypeWords) {
  auto pauses = newDesc("pauses_seconds", "Pauses.", {"kind"}, {{"zone", "a\"b"}});
  auto plain = newDesc("plain_total", "Plain.", {});
  auto things = newDesc("things", "Things.", {"kind"});
  struct Case {
    Family family;
    std::string text;
  };
  const Case cases[] = {
      {Family{"pauses_seconds",
              "Pauses.",
              MetricType::gauge,
              {sampleOf(pauses, MetricType::gauge, 2.5, {"gc"})}},
       "# HELP pauses_seconds Pauses.\n# TYPE pauses_seconds gauge\n"
       "pauses_seconds{kind=\"gc\",zone=\"a\\\"b\"} 2.5\n"},
      {Family{"plain_total", "Plain.", MetricType::counter, {sampleOf(plain, MetricType::counter, 1e6)}},
       "# HELP plain_total Plain.\n# TYPE plain_total counter\nplain_total 1e+06\n"},
      {Family{"things",
              "Things.",
              MetricType::untyped,
              {sampleOf(things, MetricType::untyped, 1, {"a"}),
               sampleOf(things, MetricType::untyped, 2, {"b"})}},
       "# HELP things Things.\n# TYPE things untyped\nthings{kind=\"a\"} 1\nthings{kind=\"b\"} 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family.name);
    EXPECT_EQ(textOf(c.family), c.text);
  }
}

// A process-wide locale with a decimal comma must not change what scrapers read.
TEST(TextExpositionTest, IgnoresTheGlobalLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  auto desc = newDesc("g", "h", {});
  Family family{"g", "h", MetricType::gauge, {sampleOf(desc, MetricType::gauge, 1234567.5)}};
  std::string text = textOf(family);
  std::locale::global(previous);
  EXPECT_EQ(text, "# HELP g h\n# TYPE g gauge\ng 1.2345675e+06\n");
}

}  // namespace
}  // namespace sfprom::exposition
