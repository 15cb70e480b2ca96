#include <gtest/gtest.h>

#include "sfclient/statement_escape.h"

namespace sfprom {
namespace {

TEST(SfclientStatementEscape, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abcXYZ0189", "abcXYZ0189"},
      {"-._~$&+:=@", "-._~$&+:=@"},
      {"SELECT Status, COUNT(Id) FROM Case WHERE Status != 'Closed'",
       "SELECT%20Status%2C%20COUNT%28Id%29%20FROM%20Case%20WHERE%20Status%20%21=%20%27Closed%27"},
      {"Owner.Name Owner", "Owner.Name%20Owner"},
      {"\"#%/;<>?[\\]^`{|}", "%22%23%25%2F%3B%3C%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {"*()!',", "%2A%28%29%21%27%2C"},
      {"\t\n\r", "%09%0A%0D"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"Catégorie", "Cat%C3%A9gorie"},
      {"☃", "%E2%98%83"},
      {"\xff\xfe", "%FF%FE"},
  };
  for (const auto& [statement, expected] : cases) {
    SCOPED_TRACE(statement);
    EXPECT_EQ(escapeStatement(statement), expected);
  }
}

}  // namespace
}  // namespace sfprom
