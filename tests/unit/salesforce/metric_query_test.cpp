#include "salesforce/metric_query.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/metrics_fixtures.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using sfprom::testing::sampleLines;
using sfprom::testing::SampleList;
using sfprom::testing::StderrCapture;

const std::string kQuery = "SELECT Status, Owner.Name, COUNT(Id) FROM Case GROUP BY Status, Owner.Name";

config::MetricConfig openCases(config::MetricKind kind = config::MetricKind::gauge) {
  config::MetricConfig metric;
  metric.name = "open_cases";
  metric.help = "Open cases.";
  metric.kind = kind;
  metric.query = kQuery;
  metric.labels = {{"status", "Status", {{"New", "Nouveau"}, {"<nil>", "none"}}}, {"owner", "Name", {}}};
  return metric;
}

struct Row {
  std::vector<std::string> texts;  // status, owner
  double value;
};

// A successful run that returned rows, as the query steps project them.
QueryRead answered(const std::vector<Row>& rows) {
  QueryRead read(2);
  for (const Row& row : rows) {
    for (const std::string& text : row.texts) read.rows.addText(text);
    read.rows.endRow(row.value);
  }
  return read;
}

sfclient::CallFailure refusedWith(long status, std::string url, std::optional<sfclient::ServiceError> said) {
  sfclient::CallFailure failure{
      {ErrorCode::unavailable, "general failure"}, sfclient::FailedStep::status, status, std::move(url), {}};
  failure.serviceError = std::move(said);
  return failure;
}

struct Published {
  QueryOutcome outcome;
  std::vector<std::string> samples;
  std::vector<std::string> log;
};

Published publish(const MetricQuery& query, QueryRead read) {
  SampleList sink;
  StderrCapture log;
  const QueryOutcome outcome = query.publish(read, sink);
  return {outcome, sampleLines(sink.samples), log.messages()};
}

TEST(MetricQueryTest, DescribesTheMetricWithItsLabelsInOrder) {
  const MetricQuery query(openCases());
  EXPECT_EQ(query.desc()->name, "open_cases");
  EXPECT_EQ(query.desc()->help, "Open cases.");
  EXPECT_EQ(query.desc()->variableLabels, (std::vector<std::string>{"status", "owner"}));
}

// Each record becomes one sample: its texts as labels, renamed when the text is exactly one its
// label renames ("<nil>" included), its number as the value.
TEST(MetricQueryTest, PublishesOneSamplePerRecord) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<std::string> samples;
  };
  const Case cases[] = {
      {"no records", {}, {}},
      {"renamed and kept",
       {{{"New", "Ann"}, 3}, {{"Closed", "Bob"}, 2.5}, {{"New", "Bob"}, 1e6}, {{"new", "Ann"}, 1}},
       {R"(open_cases{owner="Ann",status="Nouveau"} 3)", R"(open_cases{owner="Bob",status="Closed"} 2.5)",
        R"(open_cases{owner="Bob",status="Nouveau"} 1e+06)", R"(open_cases{owner="Ann",status="new"} 1)"}},
      {"absent fields",
       {{{"<nil>", "<nil>"}, 0}, {{"Closed", "<nil>"}, 4}},
       {R"(open_cases{owner="<nil>",status="none"} 0)", R"(open_cases{owner="<nil>",status="Closed"} 4)"}},
  };
  const MetricQuery query(openCases());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Published published = publish(query, answered(c.rows));
    EXPECT_TRUE(published.outcome.succeeded);
    EXPECT_EQ(published.outcome.rows, c.rows.size());
    EXPECT_EQ(published.samples, c.samples);
    EXPECT_EQ(published.log, std::vector<std::string>{});
  }
}

TEST(MetricQueryTest, SamplesAreOfTheConfiguredType) {
  for (auto [kind, type] : {std::pair{config::MetricKind::gauge, metrics::MetricType::gauge},
                            std::pair{config::MetricKind::counter, metrics::MetricType::counter},
                            std::pair{config::MetricKind::untyped, metrics::MetricType::untyped}}) {
    const MetricQuery query(openCases(kind));
    QueryRead read = answered({{{"New", "Ann"}, 1}});
    SampleList sink;
    ASSERT_TRUE(query.publish(read, sink).succeeded);
    ASSERT_EQ(sink.samples.size(), 1u);
    EXPECT_EQ(sink.samples[0].type, type);
  }
}

// A label value may hold 64 KiB; one byte more fails the whole query, and nothing of it is published.
TEST(MetricQueryTest, ALabelValueOver64KiBFailsTheQuery) {
  const MetricQuery query(openCases());
  const std::string longest(64 * 1024, 'x');
  const Published fits = publish(query, answered({{{"New", longest}, 1}}));
  EXPECT_TRUE(fits.outcome.succeeded);
  EXPECT_EQ(fits.samples.size(), 1u);

  const Published over = publish(query, answered({{{"New", "Ann"}, 1}, {{"New", longest + "x"}, 1}}));
  EXPECT_FALSE(over.outcome.succeeded);
  EXPECT_EQ(over.outcome.rows, 0u);
  EXPECT_EQ(over.samples, std::vector<std::string>{});
  EXPECT_EQ(over.log, std::vector<std::string>{
                          "query for open_cases failed: a label value of 65537 bytes, more than 65536"});
}

// A failed run publishes nothing and is logged in the metric's wording.
TEST(MetricQueryTest, AFailedQueryIsLoggedAndPublishesNothing) {
  const std::string url = "https://org.example/services/data/v51.0/query?q=SELECT";
  const Error refused{ErrorCode::unavailable, "general failure"};
  struct Case {
    const char* name;
    config::FailureWording wording;
    sfclient::CallFailure failure;
    std::vector<std::string> log;
    std::string reason;
  };
  const std::string malformed =
      "\nSELECT Status FRM Case\n              ^\nERROR at Row:1:Column:15\nunexpected token: 'FRM'";
  const Case cases[] = {
      {"refused with the org's reason",
       config::FailureWording::namesMetric,
       refusedWith(400, url,
                   sfclient::ServiceError{"INVALID_FIELD", "No such column 'LeadSrc' on entity 'Case'."}),
       {"[sfclient] status: 400", "HTTP GET request failed: " + url,
        "query for open_cases failed: status 400: INVALID_FIELD: No such column 'LeadSrc' on entity 'Case'."},
       "INVALID_FIELD"},
      {"the caret layout on one line",
       config::FailureWording::namesMetric,
       refusedWith(400, url, sfclient::ServiceError{"MALFORMED_QUERY", malformed}),
       {"[sfclient] status: 400", "HTTP GET request failed: " + url,
        "query for open_cases failed: status 400: MALFORMED_QUERY: SELECT Status FRM Case ^ ERROR at "
        "Row:1:Column:15 unexpected token: 'FRM'"},
       "MALFORMED_QUERY"},
      {"a long message cut, a code no label may hold",
       config::FailureWording::namesMetric,
       refusedWith(500, url, sfclient::ServiceError{"unknown exception", std::string(400, 'm')}),
       {"[sfclient] status: 500", "HTTP GET request failed: " + url,
        "query for open_cases failed: status 500: unknown exception: " + std::string(300, 'm') + "…"},
       "http_500"},
      {"refused, named",
       config::FailureWording::namesMetric,
       {refused, sfclient::FailedStep::status, 500, url, {}, {}},
       {"[sfclient] status: 500", "HTTP GET request failed: " + url,
        "query for open_cases failed: status 500: general failure"},
       "http_500"},
      {"refused, built-in wording",
       config::FailureWording::quotedError,
       {refused, sfclient::FailedStep::status, 500, url, {}, {}},
       {"[sfclient] status: 500", "HTTP GET request failed: " + url,
        "Erreur ' general failure ' pendant la requete : " + kQuery},
       "http_500"},
      {"unusable answer",
       config::FailureWording::plainError,
       {{ErrorCode::malformedAnswer, "no records"}, sfclient::FailedStep::decoding, 0, url, {}, {}},
       {"Erreur no records pendant la requete : " + kQuery},
       "malformed_answer"},
      {"deadline",
       config::FailureWording::quotedError,
       {{ErrorCode::deadlineExceeded, "read: the deadline has passed"},
        sfclient::FailedStep::sending,
        0,
        url,
        {},
        {}},
       {"query for open_cases failed: deadline exceeded"},
       "deadline_exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MetricConfig metric = openCases();
    metric.failureWording = c.wording;
    const MetricQuery query(metric);
    QueryRead read = answered({{{"New", "Ann"}, 1}});
    read.result = std::unexpected(c.failure);
    const Published published = publish(query, std::move(read));
    EXPECT_FALSE(published.outcome.succeeded);
    EXPECT_EQ(published.samples, std::vector<std::string>{});
    EXPECT_EQ(published.log, c.log);
    EXPECT_EQ(published.outcome.reason, c.reason);
  }
}

// Records of a file's metric whose labels print alike (after renames) fail that metric alone, or
// with on_duplicate sum are added into one sample; the built-in metrics leave them to the gathering.
TEST(MetricQueryTest, RecordsThatPrintAlike) {
  const std::vector<Row> rows = {
      {{"New", "Ann Lee"}, 1}, {{"Nouveau", "Ann Lee"}, 2}, {{"Closed", "Bob"}, 4}, {{"New", "Ann Lee"}, 8}};
  struct Case {
    const char* name;
    config::OnDuplicate onDuplicate;
    config::FailureWording wording;
    std::vector<std::string> samples;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"fail",
       config::OnDuplicate::fail,
       config::FailureWording::namesMetric,
       {},
       {R"(query for open_cases failed: duplicate label set {status="Nouveau", owner="Ann Lee"})"}},
      {"sum",
       config::OnDuplicate::sum,
       config::FailureWording::namesMetric,
       {R"(open_cases{owner="Ann Lee",status="Nouveau"} 11)", R"(open_cases{owner="Bob",status="Closed"} 4)"},
       {}},
      {"built-in",
       config::OnDuplicate::fail,
       config::FailureWording::quotedError,
       {R"(open_cases{owner="Ann Lee",status="Nouveau"} 1)",
        R"(open_cases{owner="Ann Lee",status="Nouveau"} 2)", R"(open_cases{owner="Bob",status="Closed"} 4)",
        R"(open_cases{owner="Ann Lee",status="Nouveau"} 8)"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::MetricConfig metric = openCases();
    metric.onDuplicate = c.onDuplicate;
    metric.failureWording = c.wording;
    const Published published = publish(MetricQuery(metric), answered(rows));
    EXPECT_EQ(published.outcome.succeeded, c.log.empty());
    EXPECT_EQ(published.outcome.reason, c.log.empty() ? "" : "duplicate_labels");
    EXPECT_EQ(published.samples, c.samples);
    EXPECT_EQ(published.log, c.log);
  }
  // Quotes and backslashes shown as the exposition writes them.
  const Published quoted =
      publish(MetricQuery(openCases()), answered({{{"a\"b", "c\\d"}, 1}, {{"a\"b", "c\\d"}, 1}}));
  EXPECT_EQ(quoted.log,
            std::vector<std::string>{
                R"(query for open_cases failed: duplicate label set {status="a\"b", owner="c\\d"})"});
}

}  // namespace
}  // namespace sfprom::salesforce
