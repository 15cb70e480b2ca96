#include "salesforce/oauth_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/stderr_capture.h"

namespace sfprom::salesforce {
namespace {

using namespace std::chrono_literals;
using sfprom::testing::ManualClock;
using sfprom::testing::StderrCapture;

const std::string kObtained = "OAuth token obtained (client_credentials) for https://org.example";
const std::string kFailed = "OAuth token request (client_credentials) failed: ";

// The token endpoint: issues token-1, token-2, ... in the order asked, or fails as told; while held,
// a request waits until the test lets it go.
class TokenEndpoint {
 public:
  OAuthSessions::TokenRequest call() {
    return [this](std::string form, const Deadline&) -> sfclient::CallResult<sfclient::OAuthToken> {
      std::unique_lock lock(mutex_);
      forms_.push_back(std::move(form));
      changed_.notify_all();
      changed_.wait_for(lock, 30s, [&] { return !held_; });
      if (failure_) return std::unexpected(*failure_);
      return sfclient::OAuthToken{"token-" + std::to_string(forms_.size()), "https://org.example", "", ""};
    };
  }
  void hold() {
    set([&] { held_ = true; });
  }
  void letGo() {
    set([&] { held_ = false; });
  }
  void failWith(std::optional<sfclient::CallFailure> failure) {
    set([&] { failure_ = std::move(failure); });
  }
  // The forms of the requests so far, once there are at least count of them.
  std::vector<std::string> awaitRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [&] { return forms_.size() >= count; });
    return forms_;
  }
  std::size_t requests() { return awaitRequests(0).size(); }

 private:
  template <class Change>
  void set(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::optional<sfclient::CallFailure> failure_;
  std::vector<std::string> forms_;
};

std::shared_ptr<OAuthSessions> sessions(
    TokenEndpoint& endpoint, const Clock& clock,
    OAuthSessions::FormMaker form = [] { return Result<std::string>("form"); }) {
  return std::make_shared<OAuthSessions>("https://login.example", "51.0", "client_credentials",
                                         std::move(form), 10s, 1234, clock, endpoint.call());
}

// Callers who need a token at once share one request; one whose deadline passes while it waits goes
// without. The token is then reused.
TEST(OAuthSessionsTest, CallersNeedingATokenShareOneRequest) {
  ManualClock clock;
  TokenEndpoint endpoint;
  auto source = sessions(endpoint, clock);
  StderrCapture log;
  endpoint.hold();
  std::vector<std::future<std::shared_ptr<sfclient::SalesforceSession>>> callers;
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&] { return source->open(Deadline()); }));
  EXPECT_EQ(endpoint.awaitRequests(1), std::vector<std::string>{"form"});
  EXPECT_EQ(source->open(Deadline(clock.now(), {}, clock)), nullptr);  // its deadline has passed
  endpoint.letGo();
  for (auto& caller : callers) {
    auto session = caller.get();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->sessionId, "token-1");
    EXPECT_EQ(session->instanceUrl, "https://org.example");
    EXPECT_EQ(session->baseUrl, "https://login.example/");
    EXPECT_EQ(session->maxAnswerBytes, 1234u);
  }
  const Deadline deadline = Deadline::after(5s, {}, clock);
  auto reused = source->open(deadline);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(reused->sessionId, "token-1");
  EXPECT_EQ(reused->deadline.at(), deadline.at());
  EXPECT_EQ(endpoint.requests(), 1u);
  EXPECT_EQ(log.messages(), std::vector<std::string>{kObtained});
}

// A renewal drops the refused token only while it is still the one held: a scrape refused on a token
// another scrape has already renewed gets the new one without a request.
TEST(OAuthSessionsTest, ARenewalDropsOnlyTheTokenStillHeld) {
  ManualClock clock;
  TokenEndpoint endpoint;
  auto source = sessions(endpoint, clock);
  StderrCapture log;
  auto first = source->open(Deadline());
  auto second = source->open(Deadline());
  ASSERT_TRUE(first && second);
  auto renewed = source->renew(*first);
  ASSERT_NE(renewed, nullptr);
  EXPECT_EQ(renewed->sessionId, "token-2");
  auto late = source->renew(*second);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->sessionId, "token-2");
  EXPECT_EQ(endpoint.requests(), 2u);
  auto again = source->renew(*late);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->sessionId, "token-3");
  EXPECT_EQ(endpoint.requests(), 3u);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{kObtained, kObtained, kObtained}));
}

// A failed token request is logged once (a refusal with the time of the next) and no other is made
// for 10 s; one cut short on this side says nothing about the credentials and delays nothing.
TEST(OAuthSessionsTest, AFailedRequestPausesTheNextForTenSeconds) {
  const std::string url = "https://login.example/services/oauth2/token";
  struct Case {
    const char* name;
    std::optional<sfclient::CallFailure> failure;  // none: the form cannot be made
    std::string logged;
    bool pauses;
  };
  const Case cases[] = {
      {"refused",
       sfclient::CallFailure{
           {ErrorCode::unauthenticated, "status 400: invalid_client: invalid client credentials"},
           sfclient::FailedStep::status,
           400,
           url,
           {},
           {}},
       "status 400: invalid_client: invalid client credentials", true},
      {"unreachable",
       sfclient::CallFailure{
           {ErrorCode::unavailable, "connection refused"}, sfclient::FailedStep::sending, 0, url, {}, {}},
       "connection refused", true},
      {"form", std::nullopt, "no key", true},
      {"deadline",
       sfclient::CallFailure{{ErrorCode::deadlineExceeded, "read: the deadline has passed"},
                             sfclient::FailedStep::sending,
                             0,
                             url,
                             {},
                             {}},
       "read: the deadline has passed", false},
      {"scraper gone",
       sfclient::CallFailure{{ErrorCode::cancelled, "read: the requester has gone"},
                             sfclient::FailedStep::sending,
                             0,
                             url,
                             {},
                             {}},
       "read: the requester has gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    TokenEndpoint endpoint;
    bool formFails = !c.failure;
    auto source = sessions(endpoint, clock, [&]() -> Result<std::string> {
      if (formFails) return fail(ErrorCode::invalidArgument, "no key");
      return "form";
    });
    endpoint.failWith(c.failure);
    const std::size_t asked = c.failure ? 1 : 0;  // a form that cannot be made is never sent
    {
      StderrCapture log;
      EXPECT_EQ(source->open(Deadline()), nullptr);
      std::vector<std::string> logged{kFailed + c.logged};
      if (c.failure && c.failure->step == sfclient::FailedStep::status)
        logged.push_back("next login attempt in 10 s");
      EXPECT_EQ(log.messages(), logged);
    }
    clock.advance(10s - 1ns);
    {
      StderrCapture log;
      EXPECT_EQ(source->open(Deadline()), nullptr);
      EXPECT_EQ(endpoint.requests(), c.pauses ? asked : 2 * asked);
      EXPECT_EQ(log.messages().size(), c.pauses ? 0u : 1u);
    }
    clock.advance(1ns);
    formFails = false;
    endpoint.failWith(std::nullopt);
    StderrCapture log;
    EXPECT_NE(source->open(Deadline()), nullptr);
    EXPECT_EQ(endpoint.requests(), (c.pauses ? asked : 2 * asked) + 1);
  }
}

// Each refusal doubles the pause before the next token request, up to 15 minutes, and says so; a
// request that failed without the org refusing it waits as long as the last one without lengthening the
// pause; a token obtained starts again from 10 s.
TEST(OAuthSessionsTest, RefusalsLengthenThePauseUntilATokenIsObtained) {
  const std::string url = "https://login.example/services/oauth2/token";
  const sfclient::CallFailure refused{
      {ErrorCode::unauthenticated, "status 400: invalid_grant: authentication failure"},
      sfclient::FailedStep::status,
      400,
      url,
      {},
      {}};
  const sfclient::CallFailure unreachable{
      {ErrorCode::unavailable, "connection refused"}, sfclient::FailedStep::sending, 0, url, {}, {}};
  struct Step {
    std::optional<sfclient::CallFailure> failure;  // none: a token
    int pause;
  };
  const Step steps[] = {
      {refused, 10},  {refused, 20},  {unreachable, 20}, {refused, 40},  {refused, 80},     {refused, 160},
      {refused, 320}, {refused, 640}, {refused, 900},    {refused, 900}, {std::nullopt, 0},
  };
  ManualClock clock;
  TokenEndpoint endpoint;
  auto source = sessions(endpoint, clock);
  std::size_t requests = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(::testing::Message() << "request " << requests + 1);
    endpoint.failWith(step.failure);
    StderrCapture log;
    EXPECT_EQ(source->open(Deadline()) != nullptr, !step.failure);
    EXPECT_EQ(endpoint.requests(), ++requests);
    if (!step.failure) continue;
    const std::string next = "next login attempt in " + std::to_string(step.pause) + " s";
    EXPECT_EQ(log.messages().back() == next, step.failure->step == sfclient::FailedStep::status);
    clock.advance(std::chrono::seconds(step.pause) - 1ns);
    EXPECT_EQ(source->open(Deadline()), nullptr);
    EXPECT_EQ(endpoint.requests(), requests);
    clock.advance(1ns);
  }
  // After a token, the next refusal (of a renewal) pauses 10 s again.
  auto held = source->open(Deadline());
  ASSERT_NE(held, nullptr);
  endpoint.failWith(refused);
  StderrCapture log;
  EXPECT_EQ(source->renew(*held), nullptr);
  EXPECT_EQ(log.messages().back(), "next login attempt in 10 s");
}

}  // namespace
}  // namespace sfprom::salesforce
