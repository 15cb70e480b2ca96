// The client's whole transfer over scripted peers: interim answers, answers that break off or stall
// anywhere, redirects; every call ends with an answer or an error after a bounded number of reads.
#include <gtest/gtest.h>

#include <string>

#include "net/http_client.h"
#include "support/scripted_peer.h"

namespace sfprom::net {
namespace {

using testing::ScriptedPeer;
using testing::ScriptedTransport;

constexpr const char* kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char* kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

struct Outcome {
  Result<HttpResponse> response;
  testing::PeerCounts counts;
};

Outcome send(std::deque<std::string> answers, ScriptedPeer::Then then, std::size_t piece = 7) {
  ScriptedTransport peers(std::move(answers), piece, then);
  HttpClient client(peers.transport());
  Result<HttpRequest> request = newHttpRequest("POST", "https://org.example/services/Soap/u/51.0", {}, "x");
  EXPECT_TRUE(request);
  Result<HttpResponse> response = client.send(*request, Deadline());
  return Outcome{std::move(response), peers.counts()};
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(HttpTransferTest, InterimAnswers) {
  using Then = ScriptedPeer::Then;
  const struct {
    const char* name;
    std::string answer;
    Then then;
    int status;             // 0: the call fails
    std::string errorPart;  // in the failure's message
    ErrorCode code = ErrorCode::unavailable;
  } cases[] = {
      {"one interim answer, then the answer", std::string(kContinue) + kOk, Then::close, 200, ""},
      {"early hints with fields, then the answer",
       "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n" + std::string(kOk), Then::close, 200,
       ""},
      {"eight interim answers, then the answer", repeated(kContinue, 8) + kOk, Then::close, 200, ""},
      {"an interim answer, then a close", kContinue, Then::close, 0, "broke off before the answer"},
      {"an interim answer, then a stall", kContinue, Then::stall, 0, "deadline exceeded",
       ErrorCode::deadlineExceeded},
      {"nine interim answers", repeated(kContinue, 9) + kOk, Then::close, 0,
       "more than 8 interim (1xx) answers"},
      {"endless interim answers, then a close", repeated(kContinue, 1000), Then::close, 0,
       "more than 8 interim (1xx) answers"},
      {"half an interim answer, then a close", "HTTP/1.1 100 Cont", Then::close, 0, "broke off"},
      {"a status below 100", "HTTP/1.1 050 Odd\r\nContent-Length: 2\r\n\r\nok", Then::close, 0,
       "unreadable answer: status 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {1, 7, 4096}) {
      SCOPED_TRACE(piece);
      Outcome outcome = send({c.answer}, c.then, piece);
      if (c.status != 0) {
        ASSERT_TRUE(outcome.response) << outcome.response.error().message;
        EXPECT_EQ(outcome.response->status, c.status);
        EXPECT_EQ(outcome.response->body, "ok");
      } else {
        ASSERT_FALSE(outcome.response) << outcome.response->status;
        EXPECT_EQ(outcome.response.error().code, c.code);
        EXPECT_NE(outcome.response.error().message.find(c.errorPart), std::string::npos)
            << outcome.response.error().message;
        EXPECT_TRUE(outcome.response.error().message.starts_with(
            "POST \"https://org.example/services/Soap/u/51.0\": "))
            << outcome.response.error().message;
      }
      // Each read either moved bytes or ended the call.
      EXPECT_LE(outcome.counts.reads, outcome.counts.bytesScripted / piece + 2);
    }
  }
}

// An answer cut at every position ends, whole or with an error, never waiting for more.
TEST(HttpTransferTest, AnAnswerCutAnywhereEnds) {
  const std::string whole =
      std::string(kContinue) +
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
  for (ScriptedPeer::Then then : {ScriptedPeer::Then::close, ScriptedPeer::Then::stall}) {
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      Outcome outcome = send({whole.substr(0, cut)}, then, 5);
      EXPECT_LE(outcome.counts.reads, cut / 5 + 2);
      if (cut == whole.size()) {
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->body, "abcde");
      } else if (outcome.response) {
        // The status arrived and the body broke off: the answer says so.
        EXPECT_TRUE(outcome.response->readError.has_value());
      }
    }
  }
}

TEST(HttpTransferTest, RedirectsEndAfterTen) {
  std::deque<std::string> answers;
  for (int i = 0; i < 12; ++i)
    answers.push_back("HTTP/1.1 307 Temporary Redirect\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n");
  Outcome outcome = send(answers, ScriptedPeer::Then::close);
  ASSERT_FALSE(outcome.response);
  EXPECT_NE(outcome.response.error().message.find("more than 10 redirects"), std::string::npos);
  EXPECT_EQ(outcome.counts.dials, 11u);
}

// A refusal's body is read only when asked for, and only up to the size asked for; a longer one is
// left unread as if not asked for, the status still given.
TEST(HttpTransferTest, ARefusalsBodyReadWithinItsBound) {
  const std::string refusal = R"([{"errorCode":"INVALID_FIELD","message":"No such column"}])";
  const struct {
    const char* name;
    std::size_t bound;
    std::string body;
    std::string read;
  } cases[] = {
      {"not asked for", 0, refusal, ""},
      {"asked for", 1024, refusal, refusal},
      {"exactly the bound", refusal.size(), refusal, refusal},
      {"one byte over", refusal.size() - 1, refusal, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTransport peers({"HTTP/1.1 400 Bad Request\r\nContent-Length: " + std::to_string(c.body.size()) +
                             "\r\n\r\n" + c.body},
                            7, ScriptedPeer::Then::close);
    HttpClient client(peers.transport());
    Result<HttpRequest> request =
        newHttpRequest("GET", "https://org.example/services/data/v51.0/query", {}, "");
    ASSERT_TRUE(request);
    request->wantsBody = [](long status) { return status == 200; };
    request->declinedBodyBytes = c.bound;
    Result<HttpResponse> response = client.send(*request, Deadline());
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->body, c.read);
    EXPECT_FALSE(response->readError);
  }
}

}  // namespace
}  // namespace sfprom::net
