#include "salesforce/client_log.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sfprom::salesforce {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const LogFields& fields) {
  Pairs pairs;
  for (const LogField& field : fields) pairs.emplace_back(std::string(field.key), field.value);
  return pairs;
}

TEST(ClientLogTest, FailureFieldsSayWhatIsKnown) {
  const std::string login = "https://login.example//services/Soap/u/51.0";
  const struct {
    std::string name;
    sfclient::CallFailure failure;
    std::optional<sfclient::ServiceError> fault;  // what the org said of its refusal
    Pairs expected;
  } kCases[] = {
      {"a refused login: the org's code and text",
       sfclient::failedAt(sfclient::FailedStep::status, {ErrorCode::unauthenticated, "general failure"},
                          login, 500)
           .error(),
       sfclient::ServiceError{"INVALID_LOGIN", "Bad password."},
       {{"status", "500"},
        {"url", login},
        {"error_code", "INVALID_LOGIN"},
        {"error_message", "Bad password."}}},
      {"no answer: neither status nor code",
       sfclient::failedAt(sfclient::FailedStep::sending, {ErrorCode::unavailable, "connection refused"},
                          login)
           .error(),
       std::nullopt,
       {{"url", login}, {"error_message", "connection refused"}}},
      {"a query never sent",
       sfclient::failedAt(sfclient::FailedStep::notLoggedIn,
                          {ErrorCode::unauthenticated, "authentication failure"})
           .error(),
       std::nullopt,
       {{"error_message", "authentication failure"}}},
      {"a URL with a password, as redactedUrl shows it",
       sfclient::failedAt(sfclient::FailedStep::sending, {ErrorCode::unavailable, "refused"},
                          "https://u:s3cret@login.example/services/oauth2/token")
           .error(),
       std::nullopt,
       {{"url", "https://u:***@login.example/services/oauth2/token"}, {"error_message", "refused"}}},
  };
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    c.failure.serviceError = c.fault;
    EXPECT_EQ(pairsOf(failureFields(c.failure)), c.expected);
  }
}

}  // namespace
}  // namespace sfprom::salesforce
