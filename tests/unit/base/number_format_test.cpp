#include "base/number_format.h"

#include <gtest/gtest.h>

#include <limits>

namespace sfprom {
namespace {

TEST(NumberFormatTest, ShortestDigitsPlainOrExponentForm) {
  const struct {
    double input;
    const char* expected;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {3, "3"},
      {-1, "-1"},
      {2.5, "2.5"},
      {1e6, "1e+06"},
      {2.5e6, "2.5e+06"},
      {1e-4, "0.0001"},
      {1e-5, "1e-05"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {100000, "100000"},
      {999999, "999999"},
      {-999999, "-999999"},
      {999999.5, "999999.5"},
      {-1e6, "-1e+06"},
      {-3, "-3"},
      {0.00012345, "0.00012345"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1500000002.5, "1.5000000025e+09"},
      {4096000, "4.096e+06"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {-1e100, "-1e+100"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(formatNumber(c.input), c.expected);
  }
}

}  // namespace
}  // namespace sfprom
