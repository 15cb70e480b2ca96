#include "salesforce/login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using sfprom::testing::StderrCapture;

LoginSettings settings(bool exitOnRefusal) {
  LoginSettings login;
  login.url = "https://login.example";
  login.apiVersion = "51.0";
  login.clientId = "exporter";
  login.user = "monitor@example.com";
  login.password = "pwd";
  login.securityToken = "token";
  login.exitOnRefusal = exitOnRefusal;
  login.maxAnswerBytes = 1234;
  return login;
}

// A login that the org answers with outcome, counting its calls.
struct ScriptedLogin {
  sfclient::CallResult<sfclient::LoginNotes> outcome;
  int calls = 0;

  SoapLogin::LoginCall call() {
    return [this](sfclient::SalesforceSession& session) {
      ++calls;
      if (outcome) {
        session.sessionId = "session-id";
        session.user.name = "Monitor";
      }
      return outcome;
    };
  }
};

sfclient::CallResult<sfclient::LoginNotes> failure(ErrorCode code, sfclient::FailedStep step,
                                                   long status = 0) {
  return sfclient::failedAt(step, Error{code, "general failure"},
                            "https://login.example/services/Soap/u/51.0", status);
}

TEST(SoapLoginTest, ALoginGivesASessionBoundByTheDeadline) {
  ManualClock clock;
  ScriptedLogin org{sfclient::LoginNotes{}};
  SoapLogin login(settings(false), 10s, clock, org.call());
  StderrCapture log;
  const Deadline deadline = Deadline::after(5s, {}, clock);
  auto session = login.open(deadline);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->sessionId, "session-id");
  EXPECT_EQ(session->baseUrl, "https://login.example/");
  EXPECT_EQ(session->clientId, "exporter");
  EXPECT_EQ(session->apiVersion, "51.0");
  EXPECT_EQ(session->deadline.at(), deadline.at());
  EXPECT_EQ(session->maxAnswerBytes, 1234u);
  EXPECT_EQ(login.renew(*session), nullptr);  // a SOAP session is not renewed
  EXPECT_EQ(log.messages(), std::vector<std::string>{"User Monitor authenticated."});
}

// A refused login, left running, is tried again no sooner than the pause later; a login that did
// not finish on this side is no refusal and waits for nothing.
TEST(SoapLoginTest, ARefusedLoginPausesTheNextOnes) {
  struct Case {
    const char* name;
    sfclient::CallResult<sfclient::LoginNotes> outcome;
    std::vector<std::string> log;
    bool pauses;
  };
  const Case cases[] = {
      {"refused",
       failure(ErrorCode::unauthenticated, sfclient::FailedStep::status, 500),
       {"[sfclient] request failed, 500", "Erreur à l'authentification pour monitor@example.com"},
       true},
      {"unreachable",
       failure(ErrorCode::unavailable, sfclient::FailedStep::sending),
       {"[sfclient] error occurred submitting request, general failure",
        "Erreur à l'authentification pour monitor@example.com"},
       true},
      {"deadline",
       failure(ErrorCode::deadlineExceeded, sfclient::FailedStep::sending),
       {"login for monitor@example.com not completed: deadline exceeded"},
       false},
      {"scraper gone",
       failure(ErrorCode::cancelled, sfclient::FailedStep::sending),
       {"login for monitor@example.com not completed: cancelled"},
       false},
      {"no descriptors",
       failure(ErrorCode::resourceExhausted, sfclient::FailedStep::sending),
       {"login for monitor@example.com not completed: resource exhausted"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    ScriptedLogin org{c.outcome};
    SoapLogin login(settings(false), 10s, clock, org.call());
    {
      StderrCapture log;
      EXPECT_EQ(login.open(Deadline()), nullptr);
      EXPECT_EQ(log.messages(), c.log);
    }
    clock.advance(10s - 1ns);
    StderrCapture quiet;
    EXPECT_EQ(login.open(Deadline()), nullptr);
    EXPECT_EQ(org.calls, c.pauses ? 1 : 2);
    // The pause itself logs nothing; a login that did not finish is simply tried again.
    EXPECT_EQ(quiet.messages(), c.pauses ? std::vector<std::string>{} : c.log);
    clock.advance(1ns);
    org.outcome = sfclient::LoginNotes{};
    StderrCapture log;
    EXPECT_NE(login.open(Deadline()), nullptr);
    EXPECT_EQ(org.calls, c.pauses ? 2 : 3);
  }
}

TEST(SoapLoginTest, ARefusedLoginEndsTheProcessByDefault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScriptedLogin org{failure(ErrorCode::unauthenticated, sfclient::FailedStep::status, 500)};
        SoapLogin login(settings(true), 10s, steadyClock(), org.call());
        (void)login.open(Deadline());
      },
      ::testing::ExitedWithCode(1), "Erreur à l'authentification pour monitor@example.com");
}

}  // namespace
}  // namespace sfprom::salesforce
