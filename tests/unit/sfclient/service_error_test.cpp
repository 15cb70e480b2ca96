#include "sfclient/service_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sfprom::sfclient {
namespace {

// Bodies as Salesforce answers refusals, and what is not one.
TEST(ServiceErrorTest, ReadsTheFirstErrorOfARefusal) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<ServiceError> said;
  };
  const Case cases[] = {
      {"a list",
       R"([{"message":"No such column 'LeadSrc' on entity 'Opportunity'.","errorCode":"INVALID_FIELD"}])",
       ServiceError{"INVALID_FIELD", "No such column 'LeadSrc' on entity 'Opportunity'."}},
      {"fields and a second error",
       R"([{"fields":["Id"],"message":"bad id","errorCode":"MALFORMED_ID"},{"message":"x","errorCode":"OTHER"}])",
       ServiceError{"MALFORMED_ID", "bad id"}},
      {"one object", R"({"errorCode":"REQUEST_LIMIT_EXCEEDED","message":"TotalRequests Limit exceeded."})",
       ServiceError{"REQUEST_LIMIT_EXCEEDED", "TotalRequests Limit exceeded."}},
      {"no message", R"([{"errorCode":"UNKNOWN_EXCEPTION"}])", ServiceError{"UNKNOWN_EXCEPTION", ""}},
      {"an empty list", "[]", std::nullopt},
      {"no errorCode", R"([{"message":"m"}])", std::nullopt},
      {"a number for errorCode", R"([{"errorCode":7,"message":"m"}])", std::nullopt},
      {"an HTML page", "<html><body>Service Unavailable</body></html>", std::nullopt},
      {"cut short", R"([{"message":"m","errorCo)", std::nullopt},
      {"empty", "", std::nullopt},
      {"over the limit", R"([{"errorCode":"X","message":")" + std::string(kMaxRefusalBodyBytes, 'm') + "\"}]",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ServiceError> said = parseServiceError(c.body);
    ASSERT_EQ(said.has_value(), c.said.has_value());
    if (!said) continue;
    EXPECT_EQ(said->code, c.said->code);
    EXPECT_EQ(said->message, c.said->message);
  }
}

TEST(ServiceErrorTest, CodesThatMayStandAsLabelValues) {
  EXPECT_TRUE(isServiceErrorCode("INVALID_FIELD"));
  EXPECT_TRUE(isServiceErrorCode(std::string(64, 'A')));
  for (const char* code : {"", "invalid_field", "INVALID-FIELD", "ERROR 1", "CODE\n"})
    EXPECT_FALSE(isServiceErrorCode(code)) << code;
  EXPECT_FALSE(isServiceErrorCode(std::string(65, 'A')));
}

}  // namespace
}  // namespace sfprom::sfclient
