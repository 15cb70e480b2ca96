#include "salesforce/failure_account.h"

#include <gtest/gtest.h>

#include <string>

#include "salesforce/query_failures.h"

namespace sfprom::salesforce {
namespace {

using sfclient::CallFailure;
using sfclient::FailedStep;

CallFailure failure(ErrorCode code, FailedStep step, long status = 0) {
  return CallFailure{{code, "the error's text"}, step, status, "https://org.example/q", {}};
}

// The reason a failure is counted under, and the text of its line.
TEST(FailureAccountTest, ReasonsAndTexts) {
  CallFailure refused = failure(ErrorCode::unavailable, FailedStep::status, 403);
  refused.serviceError = sfclient::ServiceError{"REQUEST_LIMIT_EXCEEDED", "TotalRequests Limit exceeded."};
  CallFailure oddCode = refused;
  oddCode.serviceError->code = "Not A Code";
  struct Case {
    const char* name;
    CallFailure failure;
    std::string reason;
    std::string text;
  };
  const Case cases[] = {
      {"the org's code", refused, "REQUEST_LIMIT_EXCEEDED",
       "status 403: REQUEST_LIMIT_EXCEEDED: TotalRequests Limit exceeded."},
      {"a code no label may hold", oddCode, "http_403",
       "status 403: Not A Code: TotalRequests Limit exceeded."},
      {"a refusal that says nothing", failure(ErrorCode::unavailable, FailedStep::status, 502), "http_502",
       "status 502: the error's text"},
      {"deadline", failure(ErrorCode::deadlineExceeded, FailedStep::sending), "deadline_exceeded",
       "the error's text"},
      {"cancelled", failure(ErrorCode::cancelled, FailedStep::readingBody), "cancelled", "the error's text"},
      {"connection refused", failure(ErrorCode::unavailable, FailedStep::sending), "transport",
       "the error's text"},
      {"body broke off", failure(ErrorCode::unavailable, FailedStep::readingBody), "transport",
       "the error's text"},
      {"unusable answer", failure(ErrorCode::malformedAnswer, FailedStep::decoding), "malformed_answer",
       "the error's text"},
      {"answer too large", failure(ErrorCode::resourceExhausted, FailedStep::sending), "malformed_answer",
       "the error's text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureReason(c.failure), c.reason);
    EXPECT_EQ(failureText(c.failure), c.text);
  }
  EXPECT_EQ(fallbackReason(refused), "http_403");
}

TEST(FailureAccountTest, OneLineCutOnACharacter) {
  EXPECT_EQ(oneLine("  a\n\t b \r\n", 10), "a b");
  EXPECT_EQ(oneLine("abcdef", 3), "abc…");
  EXPECT_EQ(oneLine("ab\xc3\xa9z", 3), "ab…");  // é is not split
  EXPECT_EQ(oneLine("ab\xc3\xa9z", 4), "ab\xc3\xa9…");
}

// A hostile org cannot mint reasons without end: past the cap, a metric's failures fall back.
TEST(FailureAccountTest, ReasonsPerMetricAreCapped) {
  QueryFailures failures(2);
  for (std::size_t i = 0; i < kMaxReasonsPerMetric + 5; ++i)
    failures.count(0, "CODE_" + std::string(i + 1, 'X'), "http_400");
  failures.count(0, "CODE_X", "http_400");
  failures.count(1, "transport", "transport");
  const auto counts = failures.counts();
  ASSERT_EQ(counts.size(), kMaxReasonsPerMetric + 2);
  EXPECT_EQ(counts[0].reason, "CODE_X");
  EXPECT_EQ(counts[0].failures, 2u);
  EXPECT_EQ(counts[kMaxReasonsPerMetric].reason, "http_400");
  EXPECT_EQ(counts[kMaxReasonsPerMetric].failures, 5u);
  EXPECT_EQ(counts.back().metric, 1u);
  EXPECT_EQ(counts.back().reason, "transport");
}

}  // namespace
}  // namespace sfprom::salesforce
