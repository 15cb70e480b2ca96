#include "exposition/proto_exposition.h"

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics.pb.h"
#include "support/metrics_fixtures.h"
#include "support/recording_writer.h"

namespace sfprom::exposition {
namespace {

using metrics::Family;
using metrics::MetricType;
using metrics::newDesc;

namespace pb = io::prometheus::client;
using testing::sampleOf;

std::vector<Family> someFamilies() {
  auto cases = newDesc("salesforce_cases", "Open \"cases\".\nPer status.", {"status"});
  auto pauses = newDesc("pauses", "Pauses.", {}, {{"zone", "é"}});
  auto plain = newDesc("plain", "", {});
  std::vector<Family> families;
  families.push_back({"pauses", "Pauses.", MetricType::gauge, {sampleOf(pauses, MetricType::gauge, 2.5)}});
  families.push_back({"plain", "", MetricType::untyped, {sampleOf(plain, MetricType::untyped, -0.5)}});
  families.push_back({"salesforce_cases",
                      cases->help,
                      MetricType::counter,
                      {sampleOf(cases, MetricType::counter, 3, {"Clo\"sed"}),
                       sampleOf(cases, MetricType::counter, 1e6, {"Open"})}});
  return families;
}

// The same families as messages, written out field by field.
std::vector<pb::MetricFamily> expectedMessages() {
  const char* texts[] = {
      R"(name: "pauses" help: "Pauses." type: GAUGE
         metric { label { name: "zone" value: "é" } gauge { value: 2.5 } })",
      R"(name: "plain" help: "" type: UNTYPED metric { untyped { value: -0.5 } })",
      R"(name: "salesforce_cases" help: "Open \"cases\".\nPer status." type: COUNTER
         metric { label { name: "status" value: "Clo\"sed" } counter { value: 3 } }
         metric { label { name: "status" value: "Open" } counter { value: 1000000 } })",
  };
  std::vector<pb::MetricFamily> messages;
  for (const char* text : texts) {
    messages.emplace_back();
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &messages.back())) << text;
  }
  return messages;
}

TEST(ProtoExpositionTest, DelimitedDecodesBack) {
  std::string out;
  for (const Family& family : someFamilies()) appendDelimited(out, family);

  std::vector<pb::MetricFamily> got = testing::decodeDelimited(out);
  std::vector<pb::MetricFamily> expected = expectedMessages();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got[i], expected[i]))
        << got[i].DebugString();
    EXPECT_FALSE(got[i].metric(0).has_timestamp_ms());
  }
}

TEST(ProtoExpositionTest, TextFormsParseBackOnePerFamily) {
  struct Case {
    const char* name;
    void (*append)(std::string&, const Family&);
  };
  const Case cases[] = {{"text", appendProtoText}, {"compact-text", appendCompactText}};
  std::vector<pb::MetricFamily> expected = expectedMessages();
  std::vector<Family> families = someFamilies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < families.size(); ++i) {
      std::string out;
      c.append(out, families[i]);
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), '\n');
      bool oneLine = std::string(c.name) == "compact-text";
      EXPECT_EQ(out.find('\n') == out.size() - 1, oneLine) << out;
      pb::MetricFamily got;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(out, &got)) << out;
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, expected[i])) << out;
    }
  }
}

TEST(ProtoExpositionTest, CompactTextLayout) {
  auto desc = newDesc("x", "h", {"a"});
  std::string out;
  appendCompactText(out,
                    Family{"x", "h", MetricType::gauge, {sampleOf(desc, MetricType::gauge, 2.5, {"b"})}});
  EXPECT_EQ(out,
            "name: \"x\" help: \"h\" type: GAUGE metric { label { name: \"a\" value: \"b\" } gauge { value: "
            "2.5 } }\n");
}

}  // namespace
}  // namespace sfprom::exposition
