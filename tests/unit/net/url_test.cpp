#include "net/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sfprom::net {
namespace {

// scheme|userinfo|host|port|target, or nullopt when the text is refused.
std::optional<std::string> parts(const Result<Url>& url) {
  if (!url) return std::nullopt;
  return url->scheme + "|" + url->userinfo + "|" + url->host + "|" + std::to_string(url->port) + "|" +
         url->target;
}

TEST(UrlTest, ParseTable) {
  const std::pair<std::string, std::optional<std::string>> kCases[] = {
      {"https://login.salesforce.com//services/Soap/u/51.0",
       "https||login.salesforce.com|443|//services/Soap/u/51.0"},
      {"HTTP://Host.Example:8080?q=1#frag", "http||host.example|8080|/?q=1"},
      {"https://u:p%40ss@[::1]:8443/x", "https|u:p%40ss|::1|8443|/x"},
      {"http://127.0.0.1", "http||127.0.0.1|80|/"},
      {"gopher2://example.com/", "gopher2||example.com|0|/"},  // parses; sending it is refused
      {"https://login.sales force.com/", std::nullopt},
      {"https://host/a\r\nX: y", std::nullopt},
      {"https://host:0/", std::nullopt},
      {"https://host:65536/", std::nullopt},
      {"https://host:12a/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[nothost]/", std::nullopt},
      {"https:///path", std::nullopt},
      {"https:host/path", std::nullopt},
      {"://host/services", std::nullopt},
      {"/services/data", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parts(parseUrl(text)), expected);
  }
}

TEST(UrlTest, ReferencesAreReadAgainstTheUrlFetched) {
  Result<Url> base = parseUrl("https://a.example:8443/services/data/v51.0/query?q=x");
  ASSERT_TRUE(base);
  const std::pair<std::string, std::optional<std::string>> kCases[] = {
      {"http://b.example/x", "http||b.example|80|/x"},
      {"//b.example/y", "https||b.example|443|/y"},
      {"/services/Soap/u/51.0", "https||a.example|8443|/services/Soap/u/51.0"},
      {"next?page=2", "https||a.example|8443|/services/data/v51.0/next?page=2"},
      {"?q=y", "https||a.example|8443|/services/data/v51.0/query?q=y"},
      {" /spaced \t", "https||a.example|8443|/spaced"},
      {"/with space", std::nullopt},
  };
  for (const auto& [reference, expected] : kCases) {
    SCOPED_TRACE(reference);
    EXPECT_EQ(parts(resolveReference(*base, reference)), expected);
  }
}

TEST(UrlTest, RedactedTable) {
  const std::pair<std::string, std::string> kCases[] = {
      {"https://user:pass@login.salesforce.com//services/Soap/u/51.0",
       "https://user:***@login.salesforce.com//services/Soap/u/51.0"},
      {"https://user@login.salesforce.com/x", "https://login.salesforce.com/x"},
      {"https://login.salesforce.com//services/Soap/u/51.0",
       "https://login.salesforce.com//services/Soap/u/51.0"},
      {"https://host/path/a@b?q=c:d@e", "https://host/path/a@b?q=c:d@e"},
      {"https://host/q?u=a:b@c", "https://host/q?u=a:b@c"},
      {"https://u:p@ss:w@rd@host:8443/", "https://u:***@host:8443/"},
      {"http://u:s3cret@[bad", "http://u:***@[bad"},
      {"http://u:p#ss?@host:99999 x", "http://u:***@host:99999 x"},
      {"http://u:p@ss@[::1]:8080/a", "http://u:***@[::1]:8080/a"},
      {"http://[::1]:8080/a", "http://[::1]:8080/a"},
      {"socks5://u:secret@host:1080", "socks5://u:***@host:1080"},
      {"u:secret@host:1080", "u:secret@host:1080"},  // no "://": nothing marks user information
      {"", ""},
  };
  for (const auto& [text, shown] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redactedUrl(text), shown);
  }
}

TEST(UrlTest, ParseErrorsQuoteTheTextRedacted) {
  const std::pair<std::string, std::string> kCases[] = {
      {"http://u:s3cret@host:99999/", "parse \"http://u:***@host:99999/\": bad port"},
      {"http://u:s3cret@host/a b", "parse \"http://u:***@host/a b\": space or control byte"},
      {"https://login.sales force.com/", "parse \"https://login.sales force.com/\": space or control byte"},
  };
  for (const auto& [text, error] : kCases) {
    SCOPED_TRACE(text);
    Result<Url> url = parseUrl(text);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error().message, error);
  }
}

TEST(UrlTest, WrittenForms) {
  Result<Url> standard = parseUrl("https://Example.com/a?b");
  Result<Url> v6 = parseUrl("http://[::1]:8080/a");
  ASSERT_TRUE(standard && v6);
  EXPECT_EQ(authorityOf(*standard), "example.com");
  EXPECT_EQ(hostAndPort(*standard), "example.com:443");
  EXPECT_EQ(authorityOf(*v6), "[::1]:8080");
  EXPECT_EQ(absoluteForm(*v6), "http://[::1]:8080/a");
  EXPECT_TRUE(sameOrigin(*standard, *parseUrl("https://example.com:443/other")));
  EXPECT_FALSE(sameOrigin(*standard, *parseUrl("http://example.com:443/")));
  EXPECT_FALSE(sameOrigin(*standard, *parseUrl("https://example.com:444/")));
}

}  // namespace
}  // namespace sfprom::net
