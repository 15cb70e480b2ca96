#include "salesforce/salesforce_collector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/percent_escape.h"
#include "sfclient/api_calls.h"
#include "support/manual_clock.h"
#include "support/metrics_fixtures.h"
#include "support/scripted_org.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using sfprom::testing::sampleLines;
using sfprom::testing::SampleList;
using sfprom::testing::ScriptedOrg;
using sfprom::testing::StderrCapture;

const std::string kCasesQuery = "SELECT Status, COUNT(Id) FROM Case GROUP BY Status";
const std::string kOrdersQuery = "SELECT Status, COUNT(Id) FROM Order GROUP BY Status";

config::QueryConfig casesAndOrders() {
  config::QueryConfig queries;
  for (auto [name, query] : {std::pair{"cases", kCasesQuery}, std::pair{"orders", kOrdersQuery}}) {
    config::MetricConfig metric;
    metric.name = name;
    metric.query = query;
    metric.labels = {{"status", "Status", {}}};
    queries.metrics.push_back(std::move(metric));
  }
  return queries;
}

// Sessions on the tokens given, one after the other: open gives the first, each renewal the next
// (none when they have run out), every session calling org. Each open takes loginTime on clock.
class ListedSessions final : public SessionSource {
 public:
  ListedSessions(const ScriptedOrg& org, ManualClock& clock, std::vector<std::string> tokens,
                 Clock::Duration loginTime = {})
      : org_(org), clock_(clock), tokens_(std::move(tokens)), loginTime_(loginTime) {}

  std::shared_ptr<sfclient::SalesforceSession> open(const Deadline& deadline) override {
    clock_.advance(loginTime_);
    return sessionOn(0, deadline);
  }
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession& refused) override {
    renewed.push_back(refused.sessionId);
    return sessionOn(renewed.size(), refused.deadline);
  }
  std::vector<std::string> renewed;  // the refused tokens, in order

 private:
  std::shared_ptr<sfclient::SalesforceSession> sessionOn(std::size_t token, const Deadline& deadline) const {
    if (token >= tokens_.size()) return nullptr;
    auto session = sfclient::newSalesforceSession("https://login.example", "", "51.0");
    session->sessionId = tokens_[token];
    session->instanceUrl = "https://org.example";
    session->client = sfclient::HttpClient(org_.transport());
    session->deadline = deadline;
    return session;
  }
  const ScriptedOrg& org_;
  ManualClock& clock_;
  const std::vector<std::string> tokens_;
  const Clock::Duration loginTime_;
};

// An org whose cases and orders queries answer two groups and one, with the API figures, on the
// token "new"; any other token is refused with 401. Each answer takes answerTime on clock.
ScriptedOrg::Answering orgAnswers(ManualClock& clock, Clock::Duration answerTime = {}) {
  return [&clock, answerTime](const ScriptedOrg::Request& request) -> ScriptedOrg::Answer {
    clock.advance(answerTime);
    if (request.authorization != "Bearer new") return {401, R"([{"errorCode":"INVALID_SESSION_ID"}])", {}};
    const bool cases = request.target.find("Case") != std::string::npos;
    std::string records = cases ? R"({"Status":"New","expr0":3},{"Status":"Closed","expr0":2})"
                                : R"({"Status":"Draft","expr0":5})";
    return {200,
            R"({"totalSize":1,"done":true,"records":[)" + records + "]}",
            {{"Sforce-Limit-Info", cases ? "api-usage=40/15000" : "api-usage=41/15000"}}};
  };
}

std::string queryUrl(const std::string& statement) {
  return "https://org.example/services/data/v51.0/query?q=" + escapeStatement(statement);
}

struct Collected {
  std::vector<std::string> samples;
  std::vector<std::string> log;
};

// The samples but the process-wide call counts and the wall-clock times of last success, which
// their own test looks at.
Collected collect(const SalesforceCollector& collector) {
  SampleList sink;
  StderrCapture log;
  collector.collect(sink, Deadline());
  std::vector<std::string> lines;
  for (std::string& line : sampleLines(sink.samples))
    if (!line.starts_with("sfprom_api_calls_total") && !line.starts_with("sfprom_query_last_success"))
      lines.push_back(std::move(line));
  return {std::move(lines), log.messages()};
}

// A query refused with 401 is asked once more on a renewed session, which the next queries use; when
// no renewal is to be had, each query fails on its own.
TEST(SalesforceCollectorTest, ARefusedSessionIsRenewedOnce) {
  ManualClock clock;
  ScriptedOrg org(orgAnswers(clock));
  auto renewable = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{"old", "new"});
  const SalesforceCollector collector(renewable, casesAndOrders(), {.selfMetrics = true}, clock);
  const Collected collected = collect(collector);
  EXPECT_EQ(
      collected.samples,
      (std::vector<std::string>{
          R"(cases{status="New"} 3)", R"(cases{status="Closed"} 2)", R"(orders{status="Draft"} 5)",
          "sfprom_login_success 1", "sfprom_login_duration_seconds 0",
          R"(sfprom_query_success{metric="cases"} 1)", R"(sfprom_query_duration_seconds{metric="cases"} 0)",
          R"(sfprom_query_rows{metric="cases"} 2)", R"(sfprom_query_success{metric="orders"} 1)",
          R"(sfprom_query_duration_seconds{metric="orders"} 0)", R"(sfprom_query_rows{metric="orders"} 1)",
          "salesforce_api_requests_used 41", "salesforce_api_requests_limit 15000"}));
  EXPECT_EQ(collected.log, std::vector<std::string>{});
  EXPECT_EQ(renewable->renewed, std::vector<std::string>{"old"});
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& request : org.requests()) calls.emplace_back(request.target, request.authorization);
  const std::string cases = "/services/data/v51.0/query?q=" + escapeStatement(kCasesQuery);
  const std::string orders = "/services/data/v51.0/query?q=" + escapeStatement(kOrdersQuery);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{
                       {cases, "Bearer old"}, {cases, "Bearer new"}, {orders, "Bearer new"}}));

  auto stale = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{"old"});
  const Collected refused = collect(SalesforceCollector(stale, casesAndOrders(), {}, clock));
  EXPECT_EQ(refused.samples, std::vector<std::string>{});
  EXPECT_EQ(refused.log, (std::vector<std::string>{
                             "[sfclient] status: 401", "HTTP GET request failed: " + queryUrl(kCasesQuery),
                             "query for cases failed: status 401: INVALID_SESSION_ID",
                             "[sfclient] status: 401", "HTTP GET request failed: " + queryUrl(kOrdersQuery),
                             "query for orders failed: status 401: INVALID_SESSION_ID"}));
  EXPECT_EQ(stale->renewed, (std::vector<std::string>{"old", "old"}));
}

// Without a session nothing is asked, and every query counts as failed.
TEST(SalesforceCollectorTest, AFailedLoginReportsEveryQueryFailed) {
  ManualClock clock;
  ScriptedOrg org(orgAnswers(clock));
  auto none = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{}, 3s);
  const SalesforceCollector collector(none, casesAndOrders(), {.selfMetrics = true}, clock);
  const Collected collected = collect(collector);
  EXPECT_EQ(
      collected.samples,
      (std::vector<std::string>{
          "sfprom_login_success 0", "sfprom_login_duration_seconds 3",
          R"(sfprom_query_success{metric="cases"} 0)", R"(sfprom_query_duration_seconds{metric="cases"} 0)",
          R"(sfprom_query_rows{metric="cases"} 0)", R"(sfprom_query_success{metric="orders"} 0)",
          R"(sfprom_query_duration_seconds{metric="orders"} 0)", R"(sfprom_query_rows{metric="orders"} 0)"}));
  EXPECT_EQ(collected.log, std::vector<std::string>{});
  EXPECT_EQ(org.requests().size(), 0u);

  // Without self-metrics: nothing at all.
  EXPECT_EQ(collect(SalesforceCollector(none, casesAndOrders(), {}, clock)).samples,
            std::vector<std::string>{});
}

// The login is timed alone; a query from its request until its samples are out.
TEST(SalesforceCollectorTest, SelfMetricsTimeTheLoginAndEachQuery) {
  ManualClock clock;
  ScriptedOrg org(orgAnswers(clock, 250ms));
  auto sessions = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{"new"}, 2s);
  const SalesforceCollector collector(sessions, casesAndOrders(), {.selfMetrics = true}, clock);
  const std::vector<std::string> samples = collect(collector).samples;
  for (const char* line :
       {"sfprom_login_duration_seconds 2", R"(sfprom_query_duration_seconds{metric="cases"} 0.25)",
        R"(sfprom_query_duration_seconds{metric="orders"} 0.25)"})
    EXPECT_NE(std::find(samples.begin(), samples.end(), line), samples.end()) << line;
}

// The calls sent, by kind, count up across scrapes; a metric's last success keeps its time while
// later queries fail.
TEST(SalesforceCollectorTest, CallsSentAndTheLastSuccessOfEachQuery) {
  ManualClock clock;
  ScriptedOrg org(orgAnswers(clock));
  auto sessions = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{"new", "new"});
  double now = 1700000000;
  const SalesforceCollector collector(sessions, casesAndOrders(),
                                      {.selfMetrics = true, .unixTime = [&] { return now; }}, clock);
  auto lines = [&] {
    SampleList sink;
    StderrCapture log;
    collector.collect(sink, Deadline());
    std::vector<std::string> kept;
    for (std::string& line : sampleLines(sink.samples))
      if (line.starts_with("sfprom_api_calls_total") || line.starts_with("sfprom_query_last_success"))
        kept.push_back(std::move(line));
    return kept;
  };
  const std::uint64_t queriesBefore =
      sfclient::apiCallCounts()[static_cast<std::size_t>(sfclient::ApiCallKind::query)];
  const std::vector<std::string> first = lines();
  EXPECT_EQ(first[0], R"(sfprom_query_last_success_timestamp_seconds{metric="cases"} 1.7e+09)");
  EXPECT_EQ(first[1], R"(sfprom_query_last_success_timestamp_seconds{metric="orders"} 1.7e+09)");
  EXPECT_EQ(first.size(), 2u + sfclient::kApiCallKinds);
  EXPECT_EQ(first[4], R"(sfprom_api_calls_total{kind="query"} )" + std::to_string(queriesBefore + 2));
  now += 60;
  EXPECT_EQ(lines()[0], R"(sfprom_query_last_success_timestamp_seconds{metric="cases"} 1.70000006e+09)");
}

// A reloaded configuration keeps the cached samples of each metric whose configuration is unchanged;
// any change that could change a metric's samples has its query asked again at the next scrape.
TEST(SalesforceCollectorTest, AReloadKeepsTheCachedSamplesOfUnchangedMetricsOnly) {
  using Change = void (*)(config::MetricConfig&);
  struct Case {
    const char* name;
    Change change;
    bool asked;  // whether the changed orders metric is queried again
  };
  const Case cases[] = {
      {"unchanged", [](config::MetricConfig&) {}, false},
      {"query", [](config::MetricConfig& m) { m.query += " LIMIT 10"; }, true},
      {"label name", [](config::MetricConfig& m) { m.labels[0].name = "state"; }, true},
      {"label field", [](config::MetricConfig& m) { m.labels[0].field = "status"; }, true},
      {"value", [](config::MetricConfig& m) { m.valueField = "Status"; }, true},
      {"rename",
       [](config::MetricConfig& m) {
         m.labels[0].rename = {{"Draft", "Brouillon"}};
       },
       true},
      {"type", [](config::MetricConfig& m) { m.kind = config::MetricKind::counter; }, true},
      {"interval", [](config::MetricConfig& m) { m.interval = 2h; }, true},
      {"help", [](config::MetricConfig& m) { m.help = "Orders by status"; }, true},
      {"name", [](config::MetricConfig& m) { m.name = "all_orders"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScriptedOrg org(orgAnswers(clock));
    auto sessions = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{"new"});
    config::QueryConfig queries = casesAndOrders();
    for (config::MetricConfig& metric : queries.metrics) metric.interval = 1h;
    auto collector =
        std::make_shared<const SalesforceCollector>(sessions, queries, CollectorOptions{}, clock);
    ASSERT_EQ(collect(*collector).samples.size(), 3u);
    ASSERT_EQ(org.requests().size(), 2u);

    c.change(queries.metrics[1]);
    std::shared_ptr<const SalesforceCollector> reloaded = collector->withConfig(queries);
    const Collected collected = collect(*reloaded);
    std::vector<std::string> asked;
    for (std::size_t i = 2; i < org.requests().size(); ++i) asked.push_back(org.requests()[i].target);
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{"/services/data/v51.0/query?q=" +
                                                        escapeStatement(queries.metrics[1].query)}
                             : std::vector<std::string>{});
    // The cases, unchanged, are served from the samples kept, without a query.
    EXPECT_EQ(std::vector<std::string>(collected.samples.begin(), collected.samples.begin() + 2),
              (std::vector<std::string>{R"(cases{status="New"} 3)", R"(cases{status="Closed"} 2)"}));
    EXPECT_EQ(collected.samples.size(), 3u);
  }
}

TEST(SalesforceCollectorTest, DescribesEachMetricThenTheSelfMetrics) {
  ManualClock clock;
  ScriptedOrg org(orgAnswers(clock));
  auto sessions = std::make_shared<ListedSessions>(org, clock, std::vector<std::string>{});
  for (bool self : {false, true}) {
    SCOPED_TRACE(self);
    struct : metrics::Sink<metrics::DescPtr> {
      void yield(metrics::DescPtr desc) override { names.push_back(desc->name); }
      std::vector<std::string> names;
    } sink;
    SalesforceCollector(sessions, casesAndOrders(), {.selfMetrics = self}, clock).describe(sink);
    std::vector<std::string> expected = {"cases", "orders"};
    if (self)
      expected.insert(expected.end(),
                      {"sfprom_login_success", "sfprom_login_duration_seconds", "sfprom_query_success",
                       "sfprom_query_duration_seconds", "sfprom_query_rows", "salesforce_api_requests_used",
                       "salesforce_api_requests_limit", "sfprom_query_last_success_timestamp_seconds",
                       "sfprom_query_failures_total", "sfprom_api_calls_total"});
    EXPECT_EQ(sink.names, expected);
  }
}

}  // namespace
}  // namespace sfprom::salesforce
