#include "sfclient/query_decode.h"

#include <gtest/gtest.h>

#include "support/field_path.h"
#include "value/value_text.h"

namespace sfprom::sfclient {
namespace {

const Value kAggregate = ValueMap{{"type", "AggregateResult"}};

TEST(QueryDecodeTest, AcceptedBodies) {
  const struct {
    std::string name, body;
    QueryPage expected;
  } cases[] = {
      {"an empty result", R"({"totalSize":0,"done":true,"records":[]})", {0, true, "", {}}},
      {"aggregate rows: counts as doubles, nulls present, attributes nested",
       R"({"totalSize":2,"done":true,"records":[
           {"attributes":{"type":"AggregateResult"},"Status":"New","Type":null,"Name":"Al\u00e9","expr0":5},
           {"attributes":{"type":"AggregateResult"},"Owner":"Bob","Secondary":null,"expr0":12}]})",
       {2,
        true,
        "",
        {
            {{"attributes", kAggregate},
             {"Status", "New"},
             {"Type", nullptr},
             {"Name", "Alé"},
             {"expr0", 5.0}},
            {{"attributes", kAggregate}, {"Owner", "Bob"}, {"Secondary", nullptr}, {"expr0", 12.0}},
        }}},
      {"numbers of every form are doubles",
       R"({"records":[{"a":-0.5,"b":1e3,"c":12345678901234567890,"d":-7,"e":0}]})",
       {0,
        false,
        "",
        {{{"a", -0.5}, {"b", 1000.0}, {"c", 12345678901234567890.0}, {"d", -7.0}, {"e", 0.0}}}}},
      {"nested maps and lists",
       R"({"records":[{"m":{"l":[1,"two",true,null,{"x":false}],"e":{}}}]})",
       {0,
        false,
        "",
        {{{"m", ValueMap{{"l", ValueList{1.0, "two", true, nullptr, ValueMap{{"x", false}}}},
                         {"e", ValueMap{}}}}}}}},
      {"members missing", "{}", {}},
      {"members null", R"({"totalSize":null,"done":null,"nextRecordsUrl":null,"records":null})", {}},
      {"a top-level null", "null", {}},
      {"a null row is skipped", R"({"records":[null,{"a":1},null]})", {0, false, "", {{{"a", 1.0}}}}},
      {"next page named, never followed",
       R"({"totalSize":2500,"done":false,"nextRecordsUrl":"/services/data/v51.0/query/01g-2000","records":[]})",
       {2500, false, "/services/data/v51.0/query/01g-2000", {}}},
      {"a whole totalSize written with a fraction part", R"({"totalSize":3.0})", {3, false, "", {}}},
      {"other members ignored", R"({"extra":{"deep":[1,{"x":null}]},"done":true})", {0, true, "", {}}},
      {"a surrogate escape without its pair is U+FFFD, a pair is its character",
       R"({"records":[{"a":"a\ud800b","b":"\udc00","c":"\ud83d\ude00","d":"\\ud800","e":"\ud800\u0041"}]})",
       {0,
        false,
        "",
        {{{"a",
           "a\xEF\xBF\xBD"
           "b"},
          {"b", "\xEF\xBF\xBD"},
          {"c", "\xF0\x9F\x98\x80"},
          {"d", "\\ud800"},
          {"e",
           "\xEF\xBF\xBD"
           "A"}}}}},
      {"a repeated member: the last one wins",
       R"({"records":[{"a":1,"a":2}]})",
       {0, false, "", {{{"a", 2.0}}}}},
      {"a member named __client__ is kept by the decoder",
       R"({"records":[{"__client__":"x"}]})",
       {0, false, "", {{{"__client__", "x"}}}}},
      {"invalid UTF-8 becomes U+FFFD",
       "{\"records\":[{\"S\":\"a\xff\xc3\",\"k\xe9y\":\"\xed\xa0\x80z\"}]}",
       {0,
        false,
        "",
        {{{"S", "a\xEF\xBF\xBD\xEF\xBF\xBD"}, {"k\xEF\xBF\xBDy", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"}}}}},
      {"white space around the value", " \n{\"done\":true}\n ", {0, true, "", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<QueryPage> page = decodeQueryPage(c.body);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->totalSize, c.expected.totalSize);
    EXPECT_EQ(page->done, c.expected.done);
    EXPECT_EQ(page->nextRecordsUrl, c.expected.nextRecordsUrl);
    ASSERT_EQ(page->records.size(), c.expected.records.size());
    for (size_t i = 0; i < page->records.size(); ++i)
      EXPECT_EQ(page->records[i], c.expected.records[i])
          << valueText(page->records[i]) << " != " << valueText(c.expected.records[i]);
  }
}

TEST(QueryDecodeTest, RejectedBodies) {
  std::string deep = "{\"records\":[{\"a\":" + std::string(1030, '[') + std::string(1030, ']') + "}]}";
  const struct {
    std::string name, body, errorPart;
  } cases[] = {
      {"empty body (a 204 answer)", "", "no JSON found"},
      {"only white space", "  \n", "no JSON found"},
      {"not JSON", "<html>busy</html>", ""},
      {"a bare word", "not json", ""},
      {"cut short", R"({"totalSize":1,"records":[{"a":1)", ""},
      {"trailing content", R"({"done":true} {"done":false})", "trailing content"},
      {"a broken literal in an ignored member", R"({"extra":tru,"done":true})", ""},
      {"a list at the top", "[1,2]", "not a JSON object"},
      {"a number at the top", "42", "not a JSON object"},
      {"records not a list", R"({"records":{"a":1}})", "\"records\": not a list"},
      {"records holding text", R"({"records":["row"]})",
       "\"records\": holds an element that is not an object"},
      {"a fractional totalSize", R"({"totalSize":1.5})", "\"totalSize\": not a whole number"},
      {"totalSize as text", R"({"totalSize":"3"})", "\"totalSize\": not a whole number"},
      {"totalSize beyond 64 bits", R"({"totalSize":1e19})", "\"totalSize\": not a whole number"},
      {"done as a number", R"({"done":1})", "\"done\": not a boolean"},
      {"nextRecordsUrl as a number", R"({"nextRecordsUrl":5})", "\"nextRecordsUrl\": not text"},
      {"nesting too deep", deep, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<QueryPage> page = decodeQueryPage(c.body);
    ASSERT_FALSE(page);
    EXPECT_FALSE(page.error().message.empty());
    EXPECT_NE(page.error().message.find(c.errorPart), std::string::npos) << page.error().message;
  }
}

// The projection gives each record's fields exactly as the whole row shows them through valueText.
TEST(QueryDecodeTest, ProjectedRowsShowWhatWholeRowsShow) {
  const std::string body = R"({"totalSize":5,"done":false,"nextRecordsUrl":"/services/data/v51.0/query/01g-5",
    "records":[
      {"attributes":{"type":"Case"},"Status":"New","Owner":{"attributes":{"type":"User"},"Name":"Al\u00e9"},
       "Count":3,"Flag":true,"Tags":["a",1],"Account":null,"n":1e6},
      {"Status":"Old","Status":"Last","Owner":{"Name":"First"},"Owner":{"Alias":"x"},"Count":"12","n":2.5},
      {"Owner":"not an object","Count":-0.0,"Flag":false},
      null,
      {"Owner":{"Name":null,"Manager":{"Name":"Deep"}},"Account":{"Name":"Acme","Owner":{"Name":"Zed"}}},
      {"Stat\u0075s":"Escaped","Count":4},
      {"Statu":"prefix","Count":5},
      {"Status2":"longer","Status":"At two"}]})";
  const std::vector<std::string> fields = {
      "Status", "Owner.Name", "Flag", "Tags", "Account.Name", "Account", "n", "Owner.Manager.Name", "Status"};
  RecordProjection projection(fields, "Count");
  ProjectedRows rows(fields.size());
  Result<PageInfo> info = decodeProjectedPage(body, projection, rows);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->totalSize, 5);
  EXPECT_FALSE(info->done);
  EXPECT_EQ(info->nextRecordsUrl, "/services/data/v51.0/query/01g-5");

  Result<QueryPage> whole = decodeQueryPage(body);
  ASSERT_TRUE(whole) << whole.error().message;
  ASSERT_EQ(rows.size(), whole->records.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    for (std::size_t f = 0; f < fields.size(); ++f)
      EXPECT_EQ(rows.text(r, f), testing::textAtPath(whole->records[r], fields[f])) << fields[f];
    const double* count = lookup(whole->records[r], "Count").number();
    EXPECT_EQ(rows.value(r), count ? *count : 0);
  }
  EXPECT_EQ(rows.text(0, 1), "Alé");
  EXPECT_EQ(rows.text(1, 0), "Last");   // a repeated name: the last counts
  EXPECT_EQ(rows.text(1, 1), "<nil>");  // ... also for a nested object
  EXPECT_EQ(rows.value(1), 0);          // a count that is text gives 0
  EXPECT_EQ(rows.text(3, 7), "Deep");
  // Names compared as written in the JSON text, member by member, whatever the last record held.
  EXPECT_EQ(rows.text(4, 0), "Escaped");
  EXPECT_EQ(rows.text(5, 0), "<nil>");
  EXPECT_EQ(rows.text(6, 0), "At two");
}

TEST(QueryDecodeTest, ProjectedRowsAreAddedOnlyWhenTheWholeAnswerDecodes) {
  RecordProjection projection({"Status"}, "expr0");
  ProjectedRows rows(1);
  rows.addText("earlier");
  rows.endRow(1);
  EXPECT_FALSE(decodeProjectedPage(R"({"records":[{"Status":"A"}], "done": 1})", projection, rows));
  EXPECT_FALSE(decodeProjectedPage(R"({"records":[{"Status":"A"}, 3]})", projection, rows));
  EXPECT_EQ(rows.size(), 1u);
  // A repeated "records" member counts with its last occurrence.
  ASSERT_TRUE(decodeProjectedPage(R"({"records":[{"Status":"B"}],"records":[{"Status":"A","expr0":2}]})",
                                  projection, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.text(0, 0), "earlier");
  EXPECT_EQ(rows.value(0), 1);
  EXPECT_EQ(rows.text(1, 0), "A");
  EXPECT_EQ(rows.value(1), 2);
}

// The parser kept between answers is freed after a large answer, and on request, and made again.
TEST(QueryDecodeTest, AnswersDecodeAlikeWhetherTheParserIsKeptOrFreed) {
  const RecordProjection projection({"Status"}, "expr0");
  const std::string small = R"({"records":[{"Status":"Open","expr0":2}]})";
  std::string large = R"({"records":[)";
  for (int i = 0; i < 200000; ++i) large += R"({"Status":"Closed","expr0":1},)";
  large += R"({"Status":"Last","expr0":3}]})";  // about 6 MiB
  for (const bool release : {false, true})
    for (const std::string* body : std::vector<const std::string*>{&small, &large, &small}) {
      SCOPED_TRACE(body->size());
      if (release) releaseDecoderMemory();
      ProjectedRows rows(1);
      ASSERT_TRUE(decodeProjectedPage(*body, projection, rows));
      ASSERT_EQ(rows.size(), body == &small ? 1u : 200001u);
      EXPECT_EQ(rows.text(rows.size() - 1, 0), body == &small ? "Open" : "Last");
      EXPECT_EQ(rows.value(rows.size() - 1), body == &small ? 2 : 3);
    }
}

}  // namespace
}  // namespace sfprom::sfclient
