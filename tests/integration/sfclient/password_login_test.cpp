// The login end to end: the real HTTP client over loopback against the stand-in org.
#include "sfclient/password_login.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <simdjson.h>
#include <sys/socket.h>

#include <future>
#include <set>
#include <thread>

#include "base/markup_escape.h"
#include "salesforce/client_log.h"
#include "sfclient/login_envelope.h"
#include "support/stand_in.h"

namespace sfprom::sfclient {
namespace {

using testing::CleanNetworkEnv;
using testing::StandIn;
using testing::StderrCapture;

constexpr char kUser[] = "monitor@example.com";
constexpr char kPassword[] = "s3cret&<pw";
constexpr char kToken[] = "TOKEN123";

// No log line may hold a credential or a session id, whether the login worked or not.
void expectNoSecrets(const std::vector<std::string>& lines, const std::string& sessionId = "") {
  testing::expectNoSecretIn(lines, {kPassword, escapeMarkup(kPassword), kToken, sessionId});
}

simdjson::dom::array recordedRequests(simdjson::dom::parser& parser, const StandIn& org) {
  return parser.parse(org.requestsJson()).get_array().value();
}

// The login as the exporter makes it: the client's call, then the lines logged about its outcome.
CallResult<LoginNotes> logInAndReport(SalesforceSession& session, std::string_view password,
                                      Refusals refusals = Refusals::leftUnread) {
  CallResult<LoginNotes> result = passwordLogin(session, kUser, password, kToken, refusals);
  if (result)
    salesforce::logLoginSuccess(*result, session);
  else
    salesforce::logLoginFailure(result.error());
  return result;
}

class PasswordLoginTest : public ::testing::Test {
 protected:
  CleanNetworkEnv env;
};

TEST_F(PasswordLoginTest, SucceedsAndFillsTheSession) {
  StandIn org;
  auto session = newSalesforceSession(org.url(), "exporter-tests", "51.0");
  StderrCapture capture;
  auto status = logInAndReport(*session, kPassword);
  std::vector<std::string> lines = capture.messages();

  ASSERT_TRUE(status) << status.error().error.message;
  EXPECT_EQ(lines, std::vector<std::string>{"User monitor@example.com authenticated."});
  EXPECT_FALSE(session->sessionId.empty());
  EXPECT_EQ(session->instanceUrl, org.url());
  EXPECT_EQ(session->user.name, kUser);
  EXPECT_EQ(session->user.email, kUser);
  EXPECT_EQ(session->user.fullName, "Monitoring Robot");
  EXPECT_EQ(session->user.id, "0055g00000FbqOXAAZ");
  expectNoSecrets(lines, session->sessionId);

  simdjson::dom::parser parser;
  simdjson::dom::array requests = recordedRequests(parser, org);
  ASSERT_EQ(requests.size(), 1u);
  simdjson::dom::element request = requests.at(0).value();
  EXPECT_EQ(std::string_view(request["method"]), "POST");
  EXPECT_EQ(std::string_view(request["path"]), "//services/Soap/u/51.0");
  EXPECT_EQ(std::string_view(request["body"]), loginEnvelope("exporter-tests", kUser, kPassword, kToken));
  simdjson::dom::object headers = request["headers"];
  EXPECT_EQ(std::string_view(headers["Content-Type"]), "text/xml");
  EXPECT_EQ(std::string_view(headers["Charset"]), "UTF-8");
  EXPECT_EQ(std::string_view(headers["Soapaction"]), "login");
  EXPECT_EQ(std::string_view(headers["Accept-Encoding"]), "gzip");
  EXPECT_TRUE(headers["User-Agent"].is_string());
  EXPECT_TRUE(headers["Cookie"].error() == simdjson::NO_SUCH_FIELD);
  EXPECT_TRUE(headers["Expect"].error() == simdjson::NO_SUCH_FIELD);
}

TEST_F(PasswordLoginTest, BaseUrlWithOrWithoutItsSlashGivesTheSamePath) {
  StandIn org;
  for (std::string base : {org.url(), org.url() + "/"}) {
    auto session = newSalesforceSession(base, "id", "58.0");
    EXPECT_EQ(session->baseUrl, org.url() + "/");
    StderrCapture capture;
    EXPECT_TRUE(logInAndReport(*session, kPassword));
  }
  simdjson::dom::parser parser;
  for (simdjson::dom::element request : recordedRequests(parser, org))
    EXPECT_EQ(std::string_view(request["path"]), "//services/Soap/u/58.0");
}

TEST_F(PasswordLoginTest, Failures) {
  const struct {
    std::string name;
    std::string behaviour;  // the stand-in's login behaviour
    std::string password;
    std::vector<std::string> expectedLines;  // "..." at the end: the line only begins so
    std::string expectedError;               // likewise
    ErrorCode expectedCode = ErrorCode::unauthenticated;
    std::string expectedFault = "";  // "<code>: <message>" of the org's fault; empty: none
  } cases[] = {
      {"status 201", R"({"status": 201})", kPassword, {"[sfclient] request failed, 201"}, "general failure"},
      {"status 204",
       R"({"status": 204, "body": ""})",
       kPassword,
       {"[sfclient] request failed, 204"},
       "general failure"},
      {"wrong password: the fault is kept beside the same failure",
       "null",
       "wrong",
       {"[sfclient] request failed, 500"},
       "general failure",
       ErrorCode::unauthenticated,
       "INVALID_LOGIN: Invalid username, password, security token; or user locked out."},
      {"status 500 without a fault",
       R"({"status": 500, "body": "<html>Service unavailable</html>"})",
       kPassword,
       {"[sfclient] request failed, 500"},
       "general failure"},
      {"a failure status that stalls after its headers",
       R"({"status": 503, "hang_after_headers": true})",
       kPassword,
       {"[sfclient] request failed, 503"},
       "general failure"},
      {"not XML",
       R"({"body": "not xml"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, XML syntax error..."},
       "XML syntax error...",
       ErrorCode::malformedAnswer},
      {"the wrong root",
       R"({"body": "<html><body>maintenance</body></html>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, expected element type <Envelope> but have <html>"},
       "expected element type <Envelope> but have <html>",
       ErrorCode::malformedAnswer},
      {"a session id that would inject a header",
       R"({"body": "<Envelope><Body><loginResponse><result><serverUrl>http://127.0.0.1/</serverUrl><sessionId>S1&#13;&#10;X-Injected: 1</sessionId></result></loginResponse></Body></Envelope>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, invalid login answer: the session id is empty or "
        "holds a space or a byte outside printable ASCII"},
       "invalid login answer: the session id is empty or holds a space or a byte outside printable ASCII",
       ErrorCode::malformedAnswer},
      {"an envelope without loginResponse",
       R"({"body": "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body/></soapenv:Envelope>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, invalid login answer: the session id is empty or "
        "holds a space or a byte outside printable ASCII"},
       "invalid login answer: the session id is empty or holds a space or a byte outside printable ASCII",
       ErrorCode::malformedAnswer},
      {"a serverUrl with user information",
       R"({"body": "<Envelope><Body><loginResponse><result><serverUrl>http://user@127.0.0.1/x</serverUrl><sessionId>S1</sessionId></result></loginResponse></Body></Envelope>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, invalid login answer: serverUrl refused: it holds "
        "user information"},
       "invalid login answer: serverUrl refused: it holds user information",
       ErrorCode::malformedAnswer},
      {"a serverUrl of another scheme",
       R"({"body": "<Envelope><Body><loginResponse><result><serverUrl>gopher://127.0.0.1:70/x</serverUrl><sessionId>S1</sessionId></result></loginResponse></Body></Envelope>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, invalid login answer: serverUrl refused: not an "
        "http or https URL"},
       "invalid login answer: serverUrl refused: not an http or https URL",
       ErrorCode::malformedAnswer},
      {"a serverUrl with a control character",
       R"({"body": "<Envelope><Body><loginResponse><result><serverUrl>http://127.0.0.1&#9;/x</serverUrl><sessionId>S1</sessionId></result></loginResponse></Body></Envelope>"})",
       kPassword,
       {"[sfclient] error occurred parsing login response, invalid login answer: serverUrl refused: it holds "
        "a control character or space"},
       "invalid login answer: serverUrl refused: it holds a control character or space",
       ErrorCode::malformedAnswer},
      {"a body cut short in the middle",
       R"({"truncate": 120})",
       kPassword,
       {"[sfclient] error occurred reading response data, POST \"...",
        "[sfclient] error occurred parsing login response, XML syntax error..."},
       "XML syntax error...",
       ErrorCode::malformedAnswer},
  };
  StandIn org;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    org.setBehaviour(R"({"login": )" + c.behaviour + "}");
    auto session = newSalesforceSession(org.url(), "id", "51.0");
    StderrCapture capture;
    // Why the org refused is read when asked for; a body that never comes holds nobody then.
    auto status =
        logInAndReport(*session, c.password,
                       c.behaviour.find("hang") == std::string::npos ? Refusals::read : Refusals::leftUnread);
    std::vector<std::string> lines = capture.messages();

    ASSERT_FALSE(status);
    auto matches = [](const std::string& actual, std::string expected) {
      if (!expected.ends_with("...")) return actual == expected;
      expected.resize(expected.size() - 3);
      return actual.starts_with(expected);
    };
    EXPECT_TRUE(matches(status.error().error.message, c.expectedError)) << status.error().error.message;
    EXPECT_EQ(status.error().error.code, c.expectedCode) << errorCodeName(status.error().error.code);
    const std::optional<ServiceError>& fault = status.error().serviceError;
    EXPECT_EQ(fault ? fault->code + ": " + fault->message : "", c.expectedFault);
    ASSERT_EQ(lines.size(), c.expectedLines.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(matches(lines[i], c.expectedLines[i])) << lines[i];
    expectNoSecrets(lines);
    EXPECT_TRUE(session->sessionId.empty());
    EXPECT_TRUE(session->instanceUrl.empty());
    EXPECT_TRUE(session->user.name.empty());
  }
  // Unless asked for, the refusal's body is left unread: the same failure, without the org's reason.
  org.setBehaviour(R"({"login": null})");
  auto session = newSalesforceSession(org.url(), "id", "51.0");
  StderrCapture capture;
  auto unread = logInAndReport(*session, "wrong");
  ASSERT_FALSE(unread);
  EXPECT_FALSE(unread.error().serviceError);
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"[sfclient] request failed, 500"});
}

TEST_F(PasswordLoginTest, AWholeEnvelopeCutShortOfItsDeclaredLengthStillLogsIn) {
  StandIn org;
  org.setBehaviour(R"({"login": {"truncate": true}})");
  auto session = newSalesforceSession(org.url(), "id", "51.0");
  StderrCapture capture;
  auto status = logInAndReport(*session, kPassword);
  std::vector<std::string> lines = capture.messages();

  ASSERT_TRUE(status) << status.error().error.message;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("[sfclient] error occurred reading response data, ")) << lines[0];
  EXPECT_EQ(lines[1], "User monitor@example.com authenticated.");
  EXPECT_FALSE(session->sessionId.empty());
  expectNoSecrets(lines, session->sessionId);
}

TEST_F(PasswordLoginTest, RequestThatCannotBeBuilt) {
  auto session = newSalesforceSession("https://login.sales force.com", "id", "51.0");
  StderrCapture capture;
  auto status = logInAndReport(*session, kPassword);
  std::vector<std::string> lines = capture.messages();

  ASSERT_FALSE(status);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[sfclient] error occurred creating request, " + status.error().error.message);
  EXPECT_TRUE(status.error().error.message.starts_with(
      "parse \"https://login.sales force.com//services/Soap/u/51.0\": "))
      << status.error().error.message;
}

TEST_F(PasswordLoginTest, UnreachableEndpoint) {
  // A socket bound but not listening: connections to its port are refused while it is held.
  int held = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  auto session = newSalesforceSession(url, "id", "51.0");
  StderrCapture capture;
  auto status = logInAndReport(*session, kPassword);
  std::vector<std::string> lines = capture.messages();
  close(held);

  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().error.code, ErrorCode::unavailable);
  EXPECT_TRUE(status.error().error.message.starts_with("POST \"" + url + "//services/Soap/u/51.0\": "))
      << status.error().error.message;
  EXPECT_EQ(lines, std::vector<std::string>{"[sfclient] error occurred submitting request, " +
                                            status.error().error.message});
}

TEST_F(PasswordLoginTest, AnAnswerThatNeverComesHoldsTheCallerUntilTheServerGoes) {
  StandIn org;
  org.setBehaviour(R"({"login": {"hang": true}})");
  auto session = newSalesforceSession(org.url(), "id", "51.0");
  StderrCapture capture;
  auto login = std::async(std::launch::async, [&] { return logInAndReport(*session, kPassword); });

  simdjson::dom::parser parser;
  bool arrived = false;
  for (int i = 0; i < 1000 && !arrived; ++i) {  // bounded: the request arrives within moments
    arrived = recordedRequests(parser, org).size() == 1;
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(arrived);
  EXPECT_EQ(login.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);  // no time limit of its own
  org.stop();
  auto status = login.get();
  std::vector<std::string> lines = capture.messages();

  ASSERT_FALSE(status);
  EXPECT_EQ(lines, std::vector<std::string>{"[sfclient] error occurred submitting request, " +
                                            status.error().error.message});
}

TEST_F(PasswordLoginTest, ConcurrentSessionsLogInAndShareThePool) {
  StandIn org;
  constexpr int kSessions = 6;
  std::vector<std::shared_ptr<SalesforceSession>> sessions;
  for (int i = 0; i < kSessions; ++i) sessions.push_back(newSalesforceSession(org.url(), "id", "51.0"));
  StderrCapture capture;
  {
    std::vector<std::future<CallResult<LoginNotes>>> logins;
    for (auto& session : sessions)
      logins.push_back(std::async(std::launch::async, [&] { return logInAndReport(*session, kPassword); }));
    for (auto& login : logins) EXPECT_TRUE(login.get());
  }
  // One more session after the others: it reuses a pooled connection instead of opening its own.
  auto late = newSalesforceSession(org.url(), "id", "51.0");
  ASSERT_TRUE(logInAndReport(*late, kPassword));
  std::vector<std::string> lines = capture.messages();

  std::set<std::string> ids;
  for (auto& session : sessions) ids.insert(session->sessionId);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kSessions));
  EXPECT_EQ(lines, std::vector<std::string>(kSessions + 1, "User monitor@example.com authenticated."));
  for (auto& session : sessions) expectNoSecrets(lines, session->sessionId);

  simdjson::dom::parser parser;
  simdjson::dom::array requests = recordedRequests(parser, org);
  ASSERT_EQ(requests.size(), static_cast<size_t>(kSessions + 1));
  std::set<int64_t> earlierConnections;
  for (size_t i = 0; i < kSessions; ++i) earlierConnections.insert(int64_t(requests.at(i)["connection"]));
  EXPECT_TRUE(earlierConnections.contains(int64_t(requests.at(kSessions)["connection"])));
}

}  // namespace
}  // namespace sfprom::sfclient
