// Queries in Composite batches: how they are shared out, what a Composite request and answer look
// like, a batch run against a scripted org (failures of one subrequest, pages, a refused credential),
// and the samples of metrics with an interval.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/percent_escape.h"
#include "metrics/desc.h"
#include "salesforce/batch_plan.h"
#include "salesforce/composite_run.h"
#include "salesforce/sample_cache.h"
#include "sfclient/composite.h"
#include "support/manual_clock.h"
#include "support/scripted_org.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using sfprom::testing::ScriptedOrg;
using Batches = std::vector<std::vector<std::size_t>>;

TEST(BatchesTest, PlansBalancedBatchesOfAtMostFive) {
  const struct {
    std::size_t count;
    Batches want;
  } cases[] = {
      {0, {}},
      {1, {{0}}},
      {5, {{0, 1, 2, 3, 4}}},
      {6, {{0, 1, 2}, {3, 4, 5}}},
      {8, {{0, 1, 2, 3}, {4, 5, 6, 7}}},
      {11, {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(planBatches(c.count, 5), c.want);
  }
}

TEST(BatchesTest, CompositeRequestsAndAnswers) {
  EXPECT_EQ(
      sfclient::compositeRequestBody({"/services/data/v51.0/query/?q=a", "/x\"y\\z"}),
      R"({"allOrNone":false,"compositeRequest":[{"method":"GET","url":"/services/data/v51.0/query/?q=a",)"
      R"("referenceId":"r0"},{"method":"GET","url":"/x\"y\\z","referenceId":"r1"}]})");

  // Answers come back in the order of the subrequests, whatever order the org lists them in.
  auto answers = sfclient::decodeCompositeAnswer(
      R"({"compositeResponse":[{"body":[{"errorCode":"INVALID_FIELD","message":"no"}],"httpHeaders":{},)"
      R"("httpStatusCode":400,"referenceId":"r1"},{"body":{"totalSize":0,"done":true,"records":[]},)"
      R"("httpHeaders":{},"httpStatusCode":200,"referenceId":"r0"}]})",
      2);
  ASSERT_TRUE(answers) << answers.error().message;
  EXPECT_EQ((*answers)[0].status, 200);
  EXPECT_EQ((*answers)[0].body, R"({"totalSize":0,"done":true,"records":[]})");
  EXPECT_EQ((*answers)[1].status, 400);
  EXPECT_EQ((*answers)[1].body, R"([{"errorCode":"INVALID_FIELD","message":"no"}])");

  const struct {
    const char* body;
    const char* why;
  } refused[] = {
      {"not json", "composite answer: "},
      {R"({"results":[]})", "no compositeResponse list"},
      {R"({"compositeResponse":[{"httpStatusCode":200,"referenceId":"r0"}]})",
       "a subrequest without a result"},
      {R"({"compositeResponse":[{"httpStatusCode":200,"referenceId":"r0"},{"httpStatusCode":200,"referenceId":"r0"}]})",
       "an unexpected referenceId"},
      {R"({"compositeResponse":[{"httpStatusCode":200,"referenceId":"r7"}]})", "an unexpected referenceId"},
      {R"({"compositeResponse":[{"referenceId":null,"httpStatusCode":400,"body":[]}]})",
       "a result without referenceId or httpStatusCode"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    auto decoded = sfclient::decodeCompositeAnswer(c.body, 2);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().code, ErrorCode::malformedAnswer);
    EXPECT_NE(decoded.error().message.find(c.why), std::string::npos) << decoded.error().message;
  }
}

// An org answering Composite requests: each subrequest's query names an object; "Bad" is refused,
// "Paged" answers two pages, anything else one row named after the object. A token listed in
// refusedTokens is answered 401.
class CompositeOrg {
 public:
  CompositeOrg() : org_([this](const ScriptedOrg::Request& request) { return answer(request); }) {}

  std::shared_ptr<sfclient::SalesforceSession> session(const std::string& token) const {
    auto session = sfclient::newSalesforceSession("https://login.example", "", "51.0");
    session->sessionId = token;
    session->instanceUrl = "https://org.example";
    session->client = sfclient::HttpClient(org_.transport());
    return session;
  }
  std::vector<ScriptedOrg::Request> requests() const { return org_.requests(); }
  std::vector<std::string> refusedTokens;

 private:
  ScriptedOrg::Answer answer(const ScriptedOrg::Request& request) {
    {
      std::lock_guard lock(mutex_);
      for (const std::string& token : refusedTokens)
        if (request.authorization == "Bearer " + token)
          return {401, R"([{"errorCode":"INVALID_SESSION_ID","message":"Session expired or invalid"}])", {}};
    }
    simdjson::dom::parser parser;
    simdjson::dom::element body = parser.parse(request.body);
    std::string out = R"({"compositeResponse":[)";
    bool first = true;
    for (simdjson::dom::element sub : body["compositeRequest"].get_array()) {
      std::string url{std::string_view(sub["url"])};
      std::string reference{std::string_view(sub["referenceId"])};
      if (!first) out += ',';
      first = false;
      std::string status = "200", page;
      if (url.find("FROM%20Bad") != std::string::npos) {
        status = "400";
        page = R"([{"errorCode":"INVALID_TYPE","message":"sObject type 'Bad' is not supported."}])";
      } else if (url.find("FROM%20Paged") != std::string::npos) {
        page = R"({"totalSize":2,"done":false,"nextRecordsUrl":"/services/data/v51.0/query/01g-2000",)"
               R"("records":[{"Name":"first"}]})";
      } else if (url.find("01g-2000") != std::string::npos) {
        page = R"({"totalSize":2,"done":true,"records":[{"Name":"second"}]})";
      } else {
        const std::size_t from = url.find("FROM%20") + 7;
        page = R"({"totalSize":1,"done":true,"records":[{"Name":")" + url.substr(from) + R"("}]})";
      }
      out += R"({"body":)" + page + R"(,"httpHeaders":{},"httpStatusCode":)" + status +
             R"(,"referenceId":")" + reference + "\"}";
    }
    out += "]}";
    return {200, out, {{"Sforce-Limit-Info", "api-usage=7/15000"}}};
  }

  std::mutex mutex_;
  ScriptedOrg org_;
};

// Renews to "fresh" once; counts renewals.
class FreshSessions final : public SessionSource {
 public:
  explicit FreshSessions(const CompositeOrg& org) : org_(org) {}
  std::shared_ptr<sfclient::SalesforceSession> open(const Deadline&) override {
    return org_.session("stale");
  }
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession&) override {
    std::lock_guard lock(mutex_);
    ++renewals;
    return org_.session("fresh");
  }
  int renewals = 0;

 private:
  const CompositeOrg& org_;
  std::mutex mutex_;
};

struct BatchRun {
  std::vector<std::string> outcomes;               // per job: its row names, or "status N"
  std::vector<std::vector<std::string>> requests;  // per Composite request: its subrequests' URLs
  std::int64_t apiUsed = 0;                        // as the last answer said
};

BatchRun runJobs(CompositeOrg& org, FreshSessions& sessions, const std::vector<std::string>& objects) {
  const sfclient::RecordProjection projection({"Name"}, "expr0");
  std::vector<std::string> statements;
  for (const std::string& object : objects) statements.push_back("SELECT Name FROM " + object);
  std::vector<QueryJob> jobs;
  for (const std::string& statement : statements) jobs.push_back(QueryJob{statement, &projection, true});
  auto session = sessions.open(Deadline());
  std::vector<QueryRead> reads = runInBatches(*session, sessions, jobs);
  BatchRun run;
  for (const QueryRead& read : reads) {
    if (!read.result) {
      run.outcomes.push_back("status " + std::to_string(read.result.error().status));
      continue;
    }
    std::string names;
    for (std::size_t r = 0; r < read.rows.size(); ++r)
      names += (r > 0 ? "," : "") + std::string(read.rows.text(r, 0));
    run.outcomes.push_back(names);
  }
  run.apiUsed = session->apiUsage.value_or(sfclient::ApiUsage{}).used;
  for (const ScriptedOrg::Request& request : org.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/services/data/v51.0/composite");
    simdjson::dom::parser parser;
    std::vector<std::string> urls;
    for (simdjson::dom::element sub : parser.parse(request.body)["compositeRequest"].get_array())
      urls.emplace_back(std::string_view(sub["url"]));
    run.requests.push_back(urls);
  }
  return run;
}

std::string path(const std::string& object) {
  return "/services/data/v51.0/query/?q=" + escapeStatement("SELECT Name FROM " + object);
}

TEST(BatchesTest, ABatchRunServesEachQueryByItsOwnAnswer) {
  CompositeOrg org;
  org.refusedTokens = {"nobody"};
  FreshSessions sessions(org);
  // Seven queries: two requests of four and three, one query refused alone, one following its page
  // in its batch's next request.
  BatchRun run = runJobs(org, sessions, {"Case", "Bad", "Paged", "Lead", "Order", "Account", "Contact"});
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"Case", "status 400", "first,second", "Lead", "Order",
                                                    "Account", "Contact"}));
  std::sort(run.requests.begin(), run.requests.end());  // the two batches go out at once
  EXPECT_EQ(run.requests,
            (std::vector<std::vector<std::string>>{{"/services/data/v51.0/query/01g-2000"},
                                                   {path("Case"), path("Bad"), path("Paged"), path("Lead")},
                                                   {path("Order"), path("Account"), path("Contact")}}));
  EXPECT_EQ(sessions.renewals, 0);
  EXPECT_EQ(run.apiUsed, 7);
}

TEST(BatchesTest, ARefusedCredentialIsRenewedOnceAndTheBatchSentAgain) {
  CompositeOrg org;
  org.refusedTokens = {"stale"};
  FreshSessions sessions(org);
  BatchRun run = runJobs(org, sessions, {"Case", "Lead"});
  EXPECT_EQ(run.outcomes, (std::vector<std::string>{"Case", "Lead"}));
  EXPECT_EQ(run.requests.size(), 2u);
  EXPECT_EQ(sessions.renewals, 1);

  // Refused again on the fresh credential: every query of the batch fails, with no third try.
  CompositeOrg again;
  again.refusedTokens = {"stale", "fresh"};
  FreshSessions twice(again);
  BatchRun refused = runJobs(again, twice, {"Case", "Lead"});
  EXPECT_EQ(refused.outcomes, (std::vector<std::string>{"status 401", "status 401"}));
  EXPECT_EQ(twice.renewals, 1);
}

TEST(BatchesTest, SamplesOfAMetricWithAnIntervalServeUntilTheyAreThatOld) {
  ManualClock clock;
  SampleCache cache(10min, clock);
  const metrics::DescPtr desc = metrics::newDesc("m", "", {});
  auto samples = [&](double value) {
    return std::vector<metrics::Sample>{metrics::Sample{desc, metrics::MetricType::gauge, value, {}}};
  };
  SampleCache::Turn first = cache.take();
  EXPECT_TRUE(first.refresh);
  // Another scrape meanwhile has nothing to serve, and does not refresh it too.
  EXPECT_FALSE(cache.take().refresh);
  EXPECT_TRUE(cache.take().samples.empty());
  cache.store(samples(1), {true, 0.5, 1});

  clock.advance(4min);
  SampleCache::Turn fresh = cache.take();
  EXPECT_FALSE(fresh.refresh);
  ASSERT_EQ(fresh.samples.size(), 1u);
  EXPECT_EQ(fresh.samples[0].value, 1);
  EXPECT_TRUE(fresh.report.succeeded);
  EXPECT_FALSE(cache.takeEarly());  // not yet half its interval old

  clock.advance(1min);
  EXPECT_TRUE(cache.takeEarly());
  EXPECT_FALSE(cache.takeEarly());             // one refresh at a time
  EXPECT_EQ(cache.take().samples.size(), 1u);  // the others serve what there is meanwhile
  cache.store(samples(2), {true, 0.5, 1});

  clock.advance(10min);
  EXPECT_TRUE(cache.take().refresh);
  cache.drop();  // a failed refresh: nothing served, and the next scrape tries again
  EXPECT_TRUE(cache.take().refresh);
}

}  // namespace
}  // namespace sfprom::salesforce
