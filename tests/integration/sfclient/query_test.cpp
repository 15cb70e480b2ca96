// The query end to end: the real HTTP client over loopback against the stand-in org.
#include "sfclient/query.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <future>

#include "base/percent_escape.h"
#include "salesforce/client_log.h"
#include "sfclient/password_login.h"
#include "support/stand_in.h"
#include "value/value_text.h"

namespace sfprom::sfclient {
namespace {

using testing::CleanNetworkEnv;
using testing::StandIn;
using testing::StderrCapture;

constexpr char kCaseQuery[] =
    "SELECT Status, Categorie_de_Requete__c, Sous_Categorie__c, Owner.Name, Type, RecordTypeId, Subject, "
    "Account.Name Organisation, COUNT(Id) FROM Case WHERE Status != 'Closed' AND Status != 'Freezing' AND "
    "Status != 'Cooling' AND Status != 'Merged' GROUP BY Status, Categorie_de_Requete__c, Sous_Categorie__c, "
    "Owner.Name, RecordTypeId, Type, Subject, Account.Name";
constexpr char kOrderQuery[] =
    "SELECT Status, Owner.Name Owner, Ressource_Technique_Secondaire__r.Name Secondary, COUNT(Id) FROM Order "
    "GROUP BY Status, Owner.Name, Ressource_Technique_Secondaire__r.Name";

constexpr char kOrgData[] = R"({
  "cases": [
    {"Status": "New", "Categorie_de_Requete__c": "Réseau", "Sous_Categorie__c": null, "Name": "Alice",
     "Type": null, "RecordTypeId": "0122p000000VgwkAAC", "Subject": "VPN", "Organisation": "ACME", "expr0": 5},
    {"Status": "Escalated", "Categorie_de_Requete__c": null, "Sous_Categorie__c": null, "Name": null,
     "Type": "Incident", "RecordTypeId": null, "Subject": null, "Organisation": null, "expr0": 1}],
  "orders": [{"Status": "Draft", "Owner": "Bob", "Secondary": null, "expr0": 2}]
})";

const Value kAggregate = ValueMap{{"type", "AggregateResult"}};

// The query as the exporter makes it: the client's call, then the lines logged about a failure.
CallResult<QueryPage> queryAndReport(const std::shared_ptr<SalesforceSession>& session,
                                     std::string_view statement) {
  CallResult<QueryPage> page = soqlQuery(session, statement);
  if (!page) salesforce::logQueryFailure(page.error());
  return page;
}

class QueryTest : public ::testing::Test {
 protected:
  std::shared_ptr<SalesforceSession> loggedIn() {
    auto session = newSalesforceSession(org.url(), "exporter-tests", "51.0");
    StderrCapture quiet;
    EXPECT_TRUE(passwordLogin(*session, "monitor@example.com", "s3cret&<pw", "TOKEN123"));
    return session;
  }
  std::string queryUrl(const std::shared_ptr<SalesforceSession>& session, std::string_view statement) {
    return session->instanceUrl + "/services/data/v51.0/query?q=" + escapeStatement(statement);
  }
  // The recorded GET requests of the query resource.
  std::vector<simdjson::dom::element> queries() {
    std::vector<simdjson::dom::element> found;
    simdjson::dom::array requests = parser.parse(org.requestsJson()).get_array().value();
    for (simdjson::dom::element request : requests)
      if (std::string_view(request["method"]) == "GET") found.push_back(request);
    return found;
  }

  CleanNetworkEnv env;
  StandIn org{StandIn::Options{.dataJson = kOrgData}};
  simdjson::dom::parser parser;
};

TEST_F(QueryTest, DecodesTheRowsAndTiesThemToTheSession) {
  auto session = loggedIn();
  StderrCapture capture;
  CallResult<QueryPage> cases = queryAndReport(session, kCaseQuery);
  CallResult<QueryPage> orders = queryAndReport(session, kOrderQuery);
  std::vector<std::string> lines = capture.messages();

  ASSERT_TRUE(cases) << cases.error().error.message;
  ASSERT_TRUE(orders) << orders.error().error.message;
  EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  const Value client = ObjectRef{session};
  const std::vector<SalesforceRecord> expectedCases{
      {{"attributes", kAggregate},
       {"Status", "New"},
       {"Categorie_de_Requete__c", "Réseau"},
       {"Sous_Categorie__c", nullptr},
       {"Name", "Alice"},
       {"Type", nullptr},
       {"RecordTypeId", "0122p000000VgwkAAC"},
       {"Subject", "VPN"},
       {"Organisation", "ACME"},
       {"expr0", 5.0},
       {"__client__", client}},
      {{"attributes", kAggregate},
       {"Status", "Escalated"},
       {"Categorie_de_Requete__c", nullptr},
       {"Sous_Categorie__c", nullptr},
       {"Name", nullptr},
       {"Type", "Incident"},
       {"RecordTypeId", nullptr},
       {"Subject", nullptr},
       {"Organisation", nullptr},
       {"expr0", 1.0},
       {"__client__", client}},
  };
  const std::vector<SalesforceRecord> expectedOrders{
      {{"attributes", kAggregate},
       {"Status", "Draft"},
       {"Owner", "Bob"},
       {"Secondary", nullptr},
       {"expr0", 2.0},
       {"__client__", client}},
  };
  EXPECT_EQ(cases->totalSize, 2);
  EXPECT_TRUE(cases->done);
  EXPECT_EQ(cases->records, expectedCases)
      << valueText(Value(ValueList{cases->records.begin(), cases->records.end()}));
  EXPECT_EQ(orders->records, expectedOrders);

  std::vector<simdjson::dom::element> sent = queries();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::string_view(sent[0]["path"]), "/services/data/v51.0/query");
  EXPECT_EQ(std::string_view(sent[0]["query"]), "q=" + escapeStatement(kCaseQuery));
  EXPECT_EQ(std::string_view(sent[1]["query"]), "q=" + escapeStatement(kOrderQuery));
  simdjson::dom::object headers = sent[0]["headers"];
  EXPECT_EQ(std::string_view(headers["Authorization"]), "Bearer " + session->sessionId);
  EXPECT_EQ(std::string_view(headers["Content-Type"]), "application/json");
  EXPECT_EQ(std::string_view(headers["Accept-Encoding"]), "gzip");
  EXPECT_TRUE(bool(sent[0]["gzip"]));  // the answer came compressed and was decoded
  EXPECT_EQ(int64_t(sent[1]["connection"]), int64_t(sent[0]["connection"]));  // one kept-alive connection
}

TEST_F(QueryTest, AStatementOutsideAsciiTravelsAsItsUtf8Bytes) {
  auto session = loggedIn();
  StderrCapture capture;
  CallResult<QueryPage> page = queryAndReport(session, "SELECT Subject FROM Case WHERE Subject = 'Réseau ☃'");

  ASSERT_TRUE(page) << page.error().error.message;
  ASSERT_EQ(queries().size(), 1u);
  EXPECT_EQ(std::string_view(queries()[0]["query"]),
            "q=SELECT%20Subject%20FROM%20Case%20WHERE%20Subject%20=%20%27R%C3%A9seau%20%E2%98%83%27");
}

TEST_F(QueryTest, AnEmptyResultGivesNoRowsAndNoLogLine) {
  auto session = loggedIn();
  org.setBehaviour(R"({"query": {"Order": {"body": "{\"totalSize\":0,\"done\":true,\"records\":[]}"}}})");
  StderrCapture capture;
  CallResult<QueryPage> page = queryAndReport(session, kOrderQuery);

  ASSERT_TRUE(page) << page.error().error.message;
  EXPECT_TRUE(page->records.empty());
  EXPECT_TRUE(page->done);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(QueryTest, Failures) {
  auto session = loggedIn();
  auto forged = loggedIn();
  forged->sessionId = "00D000000000001!forged";
  const std::string url = queryUrl(session, kCaseQuery);
  const struct {
    std::string name;
    std::string behaviour;  // the stand-in's Case query behaviour
    std::shared_ptr<SalesforceSession> session;
    std::vector<std::string> expectedLines;
    std::string expectedError;  // "..." at the end: the text only begins so
    ErrorCode expectedCode;
  } cases[] = {
      {"a session the org does not know: 401",
       "null",
       forged,
       {"[sfclient] status: 401", "HTTP GET request failed: " + url},
       "general failure",
       ErrorCode::unauthenticated},
      {"status 500 stalling after its headers",
       R"({"status": 500, "hang_after_headers": true})",
       session,
       {"[sfclient] status: 500", "HTTP GET request failed: " + url},
       "general failure",
       ErrorCode::unavailable},
      {"status 300",
       R"({"status": 300})",
       session,
       {"[sfclient] status: 300", "HTTP GET request failed: " + url},
       "general failure",
       ErrorCode::unavailable},
      {"status 204 with no body",
       R"({"status": 204})",
       session,
       {},
       "Empty: no JSON found",
       ErrorCode::malformedAnswer},
      {"not JSON", R"({"body": "<html>busy</html>"})", session, {}, "...", ErrorCode::malformedAnswer},
      {"records of the wrong shape",
       R"({"body": "{\"records\": {}}"})",
       session,
       {},
       "query response member \"records\": not a list",
       ErrorCode::malformedAnswer},
      {"a body cut short",
       R"({"truncate": 40})",
       session,
       {"HTTP GET request failed: " + url},
       "GET \"" + url + "\": ...",
       ErrorCode::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    org.setBehaviour(R"({"query": {"Case": )" + c.behaviour + "}}");
    StderrCapture capture;
    CallResult<QueryPage> page = queryAndReport(c.session, kCaseQuery);
    std::vector<std::string> lines = capture.messages();

    ASSERT_FALSE(page);
    std::string expectedError = c.expectedError;
    if (expectedError.ends_with("...")) {
      expectedError.resize(expectedError.size() - 3);
      EXPECT_TRUE(page.error().error.message.starts_with(expectedError)) << page.error().error.message;
      EXPECT_FALSE(page.error().error.message.empty());
    } else {
      EXPECT_EQ(page.error().error.message, expectedError);
    }
    EXPECT_EQ(page.error().error.code, c.expectedCode) << errorCodeName(page.error().error.code);
    EXPECT_EQ(lines, c.expectedLines);
    testing::expectNoSecretIn(lines, {session->sessionId, forged->sessionId});
  }
}

TEST_F(QueryTest, WithoutSessionIdNothingIsSent) {
  auto session = newSalesforceSession(org.url(), "id", "51.0");
  session->instanceUrl = org.url();
  StderrCapture capture;
  CallResult<QueryPage> page = queryAndReport(session, kCaseQuery);

  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().error.message, "authentication failure");
  EXPECT_TRUE(capture.messages().empty());
  EXPECT_TRUE(queries().empty());
}

TEST_F(QueryTest, ConcurrentSessionsQueryAtOnce) {
  std::vector<std::shared_ptr<SalesforceSession>> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(loggedIn());
  StderrCapture capture;
  std::vector<std::future<CallResult<QueryPage>>> running;
  for (auto& session : sessions)
    running.push_back(std::async(std::launch::async, [&] { return queryAndReport(session, kCaseQuery); }));
  for (size_t i = 0; i < running.size(); ++i) {
    CallResult<QueryPage> page = running[i].get();
    ASSERT_TRUE(page) << page.error().error.message;
    ASSERT_EQ(page->records.size(), 2u);
    for (const SalesforceRecord& record : page->records)
      EXPECT_EQ(lookup(record, "__client__"), Value(ObjectRef{sessions[i]}));
  }
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
}  // namespace sfprom::sfclient
