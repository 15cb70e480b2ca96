#include "salesforce/login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using sfprom::testing::StderrCapture;

LoginSettings settings(bool exitOnRefusal, bool renewRefusedSessions = false) {
  LoginSettings login;
  login.url = "https://login.example";
  login.apiVersion = "51.0";
  login.clientId = "exporter";
  login.user = "monitor@example.com";
  login.password = "pwd";
  login.securityToken = "token";
  login.exitOnRefusal = exitOnRefusal;
  login.renewRefusedSessions = renewRefusedSessions;
  login.maxAnswerBytes = 1234;
  return login;
}

// A login that the org answers with outcome, counting its calls; the n-th call that succeeds gets
// the session id "session-<n>".
struct ScriptedLogin {
  sfclient::CallResult<sfclient::LoginNotes> outcome;
  int calls = 0;

  SoapLogin::LoginCall call() {
    return [this](sfclient::SalesforceSession& session) {
      ++calls;
      if (outcome) {
        session.sessionId = "session-" + std::to_string(calls);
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
  EXPECT_EQ(session->sessionId, "session-1");
  EXPECT_EQ(session->baseUrl, "https://login.example/");
  EXPECT_EQ(session->clientId, "exporter");
  EXPECT_EQ(session->apiVersion, "51.0");
  EXPECT_EQ(session->deadline.at(), deadline.at());
  EXPECT_EQ(session->maxAnswerBytes, 1234u);
  EXPECT_EQ(login.renew(*session), nullptr);  // not renewed unless asked to
  EXPECT_EQ(org.calls, 1);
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
       {"[sfclient] request failed, 500", "Erreur à l'authentification pour monitor@example.com",
        "next login attempt in 10 s"},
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

// Each refusal doubles the pause before the next login, up to 15 minutes, and says so; a login that
// failed without the org refusing it waits as long as the last one without lengthening the pause; a
// success starts again from 10 s.
TEST(SoapLoginTest, RefusalsLengthenThePauseUntilASuccess) {
  const auto refused = failure(ErrorCode::unauthenticated, sfclient::FailedStep::status, 500);
  const auto unreachable = failure(ErrorCode::unavailable, sfclient::FailedStep::sending);
  const auto unreadable = failure(ErrorCode::malformedAnswer, sfclient::FailedStep::decoding, 200);
  struct Step {
    sfclient::CallResult<sfclient::LoginNotes> outcome;
    int pause;  // seconds before the next login; 0 after a success
  };
  const Step steps[] = {
      {refused, 10},
      {refused, 20},
      {refused, 40},
      {unreachable, 40},
      {refused, 80},
      {unreadable, 80},
      {refused, 160},
      {refused, 320},
      {refused, 640},
      {refused, 900},
      {refused, 900},
      {unreachable, 900},
      {sfclient::LoginNotes{}, 0},
      {unreachable, 10},
      {refused, 10},
      {refused, 20},
  };
  ManualClock clock;
  ScriptedLogin org{refused};
  SoapLogin login(settings(false), 10s, clock, org.call());
  int calls = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "login " << calls + 1);
    org.outcome = step.outcome;
    StderrCapture log;
    EXPECT_EQ(login.open(Deadline()) != nullptr, step.pause == 0);
    EXPECT_EQ(org.calls, ++calls);
    if (step.pause == 0) continue;
    const std::string next = "next login attempt in " + std::to_string(step.pause) + " s";
    const bool refusal = !step.outcome && step.outcome.error().step == sfclient::FailedStep::status;
    EXPECT_EQ(log.messages().back() == next, refusal);
    clock.advance(std::chrono::seconds(step.pause) - 1ns);
    EXPECT_EQ(login.open(Deadline()), nullptr);
    EXPECT_EQ(org.calls, calls);
    clock.advance(1ns);
  }
}

// With renewal asked for, a session refused 401 gets a fresh login; callers refused on the same
// session share it, while one refused on another session logs in again.
TEST(SoapLoginTest, ARefusedSessionIsRenewedByOneLogin) {
  ManualClock clock;
  ScriptedLogin org{sfclient::LoginNotes{}};
  SoapLogin login(settings(false, true), 10s, clock, org.call());
  StderrCapture log;
  auto first = login.open(Deadline());
  ASSERT_NE(first, nullptr);
  const Deadline deadline = Deadline::after(5s, {}, clock);
  first->deadline = deadline;
  std::vector<std::future<std::shared_ptr<sfclient::SalesforceSession>>> callers;
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return login.renew(*first); }));
  std::shared_ptr<sfclient::SalesforceSession> renewed;
  for (auto& caller : callers) {
    renewed = caller.get();
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->sessionId, "session-2");
    EXPECT_EQ(renewed->user.name, "Monitor");
    EXPECT_EQ(renewed->deadline.at(), deadline.at());
    EXPECT_EQ(renewed->maxAnswerBytes, 1234u);
  }
  EXPECT_EQ(org.calls, 2);
  auto again = login.renew(*renewed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->sessionId, "session-3");
  EXPECT_EQ(log.messages(), std::vector<std::string>(3, "User Monitor authenticated."));

  // A renewal the org refuses is a refused login like any other.
  org.outcome = failure(ErrorCode::unauthenticated, sfclient::FailedStep::status, 500);
  StderrCapture refusal;
  EXPECT_EQ(login.renew(*again), nullptr);
  EXPECT_EQ(login.open(Deadline()), nullptr);
  EXPECT_EQ(org.calls, 4);
  EXPECT_EQ(refusal.messages().back(), "next login attempt in 10 s");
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
