#include "net/proxy_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(ProxyChoiceTest, RefusedProxyShownWithoutItsPassword) {
  const std::pair<std::string, std::string> kCases[] = {
      {"socks5://u:s3cret@127.0.0.1:1",
       "proxy \"socks5://u:***@127.0.0.1:1\": only http:// proxies are supported"},
      {"http://u:s3cret@proxy:99999", "proxy: parse \"http://u:***@proxy:99999\": bad port"},
      {"u:s3cret@proxy:x", "proxy: parse \"http://u:***@proxy:x\": bad port"},
      {"socks5://proxy:1080", "proxy \"socks5://proxy:1080\": only http:// proxies are supported"},
  };
  // https_proxy, being read before HTTPS_PROXY, is the one chosen whatever the environment holds.
  Result<Url> target = parseUrl("https://login.salesforce.com/");
  ASSERT_TRUE(target);
  for (const auto& [value, error] : kCases) {
    SCOPED_TRACE(value);
    ::setenv("https_proxy", value.c_str(), 1);
    Result<std::optional<Proxy>> proxy = proxyFor(*target);
    ::unsetenv("https_proxy");
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().message, error);
  }
}

}  // namespace
}  // namespace sfprom::net
