#include "net/proxy_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace sfprom::net {
namespace {

TEST(ProxyChoiceTest, NoProxyTable) {
  const struct {
    std::string host;
    std::string noProxy;
    bool exempt;
  } kCases[] = {
      {"login.salesforce.com", "salesforce.com", true},
      {"login.salesforce.com", ".salesforce.com", true},
      {"salesforce.com", ".salesforce.com", true},
      {"login.salesforce.com", "other.com, salesforce.com", true},
      {"login.salesforce.com", "LOGIN.Salesforce.COM", true},
      {"notsalesforce.com", "salesforce.com", false},
      {"salesforce.com.evil", "salesforce.com", false},
      {"anything", "*", true},
      {"anything", "", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"fd00::1", "fd00::/8", true},
      {"fe80::1", "[fd00::]/8", false},
      {"::1", "[::1]", true},
      {"10.1.2.3", "10.0.0.0/33", false},
      {"10.1.2.3", "10.0.0.0/x", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host + " / " + c.noProxy);
    EXPECT_EQ(exemptFromProxy(c.host, c.noProxy), c.exempt);
  }
}

}  // namespace
}  // namespace sfprom::net
