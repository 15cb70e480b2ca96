#include "http/query_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sfprom::http {
namespace {

TEST(QueryValuesTest, DecodesEveryValueOfTheNamedParameter) {
  const struct {
    std::string query;
    std::vector<std::string> values;
  } cases[] = {
      {"", {}},
      {"org=prod", {"prod"}},
      {"target=x&org=prod&module=y", {"prod"}},
      {"org=prod&org=uat", {"prod", "uat"}},
      {"org=", {""}},
      {"org", {""}},
      {"org=a+b%20c%2Bd", {"a b c+d"}},
      {"o%72g=prod", {"prod"}},  // the name is decoded too
      {"org=p%C3%A9", {"p\xc3\xa9"}},
      {"org=a=b", {"a=b"}},          // the first "=" parts name from value
      {"org=a;org=b", {"a;org=b"}},  // ";" separates nothing
      {"&&org=prod&", {"prod"}},
      {"Org=prod&ORG=uat", {}},      // names are exact
      {"org=%zz&org=uat", {"uat"}},  // an undecodable pair is skipped
      {"org%=x&org=uat", {"uat"}},
      {"org=%2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(queryValues(c.query, "org"), c.values);
  }
}

}  // namespace
}  // namespace sfprom::http
