#include "sfclient/api_usage.h"

#include <gtest/gtest.h>

namespace sfprom::sfclient {
namespace {

TEST(ApiUsageTest, ReadsTheApiUsagePartOfTheHeader) {
  const struct {
    std::string_view header;
    std::optional<ApiUsage> expected;
  } cases[] = {
      {"api-usage=18/5000", ApiUsage{18, 5000}},
      {"api-usage=18/5000; api-bursts=3/100", ApiUsage{18, 5000}},
      {"per-app-api-usage=17/250(appName=sample-app), api-usage=25/5000", ApiUsage{25, 5000}},
      {"  api-usage=0/15000  ", ApiUsage{0, 15000}},
      {"", std::nullopt},
      {"per-app-api-usage=17/250(appName=x)", std::nullopt},
      {"api-usage=18", std::nullopt},
      {"api-usage=18/", std::nullopt},
      {"api-usage=-1/5000", std::nullopt},
      {"api-usage=1.5/5000", std::nullopt},
      {"api-usage=18/5000x", std::nullopt},
      {"API-USAGE=18/5000", std::nullopt},
      {"api-usage=99999999999999999999/1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLimitInfo(c.header), c.expected) << c.header;
}

}  // namespace
}  // namespace sfprom::sfclient
