#include "config/org_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace sfprom::config {
namespace {

const std::string kMetrics =
    "metrics:\n"
    "  - name: open_cases\n"
    "    query: SELECT COUNT() FROM Case\n"
    "    value: totalSize\n"
    "  - name: leads\n"
    "    query: SELECT COUNT() FROM Lead\n"
    "    value: totalSize\n"
    "  - name: opportunities\n"
    "    query: SELECT COUNT() FROM Opportunity\n"
    "    value: totalSize\n";

TEST(OrgReaderTest, ReadsEachLoginMethodWithItsDefaults) {
  auto config = parseConfig(kMetrics + R"(limits:
  interval: 10m
orgs:
  - name: prod
    url: https://acme.my.salesforce.com
    auth: client_credentials
    client_id: 3MVG9
    client_secret_file: /etc/sfprom/prod-secret
    metrics: [opportunities, open_cases]
    limits: false
  - name: uat
    url: https://acme--uat.sandbox.my.salesforce.com
    user: monitor@acme.com.uat
    password_env: UAT_PASSWORD
    security_token_file: uat-token
  - name: support-copy_2
    url: http://127.0.0.1:8443
    auth: jwt_bearer
    client_id: 3MVG8
    user: monitor@acme.com.full
    jwt_key_file: full.key
    jwt_audience: https://test.salesforce.com
    limits: {names: [DailyApiRequests]}
)",
                            "o.yml");
  ASSERT_TRUE(config) << config.error().message;
  ASSERT_EQ(config->orgs.size(), 3u);
  const OrgConfig& prod = config->orgs[0];
  EXPECT_EQ(prod.name, "prod");
  EXPECT_EQ(prod.place, "o.yml:14:11");
  EXPECT_EQ(prod.url, "https://acme.my.salesforce.com");
  EXPECT_EQ(prod.auth, OrgAuth::clientCredentials);
  EXPECT_EQ(prod.clientId, "3MVG9");
  ASSERT_TRUE(prod.clientSecret);
  EXPECT_EQ(prod.clientSecret->kind, SecretSource::Kind::file);
  EXPECT_EQ(prod.clientSecret->from, "/etc/sfprom/prod-secret");
  EXPECT_EQ(prod.clientSecret->setting, "client_secret_file");
  EXPECT_EQ(prod.clientSecret->place, "o.yml:18:25");
  EXPECT_FALSE(prod.password);
  EXPECT_EQ(prod.metrics, (std::vector<std::size_t>{0, 2}));  // in the file's order
  EXPECT_FALSE(prod.limits);

  const OrgConfig& uat = config->orgs[1];
  EXPECT_EQ(uat.auth, OrgAuth::soap);  // the default, as SALESFORCE_AUTH's
  EXPECT_EQ(uat.clientId, "");
  EXPECT_EQ(uat.user, "monitor@acme.com.uat");
  ASSERT_TRUE(uat.password && uat.securityToken);
  EXPECT_EQ(uat.password->kind, SecretSource::Kind::environment);
  EXPECT_EQ(uat.password->from, "UAT_PASSWORD");
  EXPECT_EQ(uat.securityToken->from, "uat-token");              // parsed text: no folder to place it in
  EXPECT_EQ(uat.metrics, (std::vector<std::size_t>{0, 1, 2}));  // all by default
  ASSERT_TRUE(uat.limits);                                      // the file's
  EXPECT_EQ(uat.limits->interval, std::chrono::minutes(10));

  const OrgConfig& full = config->orgs[2];
  EXPECT_EQ(full.auth, OrgAuth::jwtBearer);
  EXPECT_EQ(full.jwtKeyFile, "full.key");
  EXPECT_EQ(full.jwtKeyPlace, "o.yml:31:19");
  EXPECT_EQ(full.jwtAudience, "https://test.salesforce.com");
  ASSERT_TRUE(full.limits);
  EXPECT_EQ(full.limits->names, (std::vector<std::string>{"DailyApiRequests"}));
  EXPECT_EQ(full.limits->interval, std::chrono::minutes(5));
}

TEST(OrgReaderTest, LimitsTrueTakesTheFilesOrTheDefaults) {
  const std::string org =
      "orgs:\n  - name: a\n    url: https://a.example\n    auth: client_credentials\n    client_id: c\n"
      "    client_secret_env: S\n    limits: true\n";
  auto withoutFileLimits = parseConfig(kMetrics + org, "o.yml");
  ASSERT_TRUE(withoutFileLimits) << withoutFileLimits.error().message;
  ASSERT_TRUE(withoutFileLimits->orgs[0].limits);
  EXPECT_EQ(withoutFileLimits->orgs[0].limits->interval, std::chrono::minutes(5));
  EXPECT_FALSE(withoutFileLimits->limits);  // the default org's stay off
  auto withFileLimits = parseConfig(kMetrics + "limits: {interval: 1h}\n" + org, "o.yml");
  ASSERT_TRUE(withFileLimits) << withFileLimits.error().message;
  EXPECT_EQ(withFileLimits->orgs[0].limits->interval, std::chrono::hours(1));
}

TEST(OrgReaderTest, AFileWithoutOrgsHasNone) {
  auto config = parseConfig(kMetrics, "o.yml");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_TRUE(config->orgs.empty());
}

TEST(OrgReaderTest, RefusesWhatCannotBeUsedWithOneLineNamingThePlace) {
  const std::string cc = "    auth: client_credentials\n    client_id: c\n    client_secret_env: S\n";
  const struct {
    std::string orgs;
    std::string error;
  } cases[] = {
      {"orgs: {}\n", "o.yml:11:7: \"orgs\" must be a list of orgs"},
      {"orgs: []\n", "o.yml:11:7: \"orgs\" is empty: name at least one org, or leave it out"},
      {"orgs:\n  - prod\n", "o.yml:12:5: an org must be a mapping of name, url, auth and its credentials"},
      {"orgs:\n  - url: https://a.example\n" + cc, "o.yml:12:5: an org without \"name\""},
      {"orgs:\n  - name: a\n" + cc, "o.yml:12:5: org \"a\" has no \"url\""},
      {"orgs:\n  - name: Prod\n    url: https://a.example\n" + cc,
       "o.yml:12:11: \"Prod\" is not a valid org name (1 to 64 of a-z, 0-9, _ and -)"},
      {"orgs:\n  - name: a.b\n    url: https://a.example\n" + cc,
       "o.yml:12:11: \"a.b\" is not a valid org name (1 to 64 of a-z, 0-9, _ and -)"},
      {"orgs:\n  - name: " + std::string(65, 'a') + "\n    url: https://a.example\n" + cc,
       "o.yml:12:11: \"" + std::string(65, 'a') +
           "\" is not a valid org name (1 to 64 of a-z, 0-9, _ and -)"},
      {"orgs:\n  - name: a\n    url: ftp://a.example\n" + cc,
       "o.yml:13:10: \"url\" must begin with https:// (or http://)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "  - name: b\n    url: https://b.example\n" +
           cc + "  - name: a\n    url: https://c.example\n" + cc,
       "o.yml:22:11: org name \"a\" is used twice (first at line 12)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    nmae: b\n",
       "o.yml:17:5: unknown key \"nmae\" (an org has name, url, auth, client_id, user, client_secret_file, "
       "client_secret_env, password_file, password_env, security_token_file, security_token_env, "
       "jwt_key_file, jwt_audience, metrics, limits)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: oauth\n",
       "o.yml:14:11: unknown auth \"oauth\" (soap, client_credentials or jwt_bearer)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    metrics: [open_cases, cases]\n",
       "o.yml:17:27: no metric is named \"cases\" in \"metrics\""},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    metrics: [leads, leads]\n",
       "o.yml:17:22: metric \"leads\" is named twice"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    metrics: []\n",
       "o.yml:17:14: \"metrics\" is empty: name at least one metric, or leave it out"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    limits: {every: 5m}\n",
       "o.yml:17:14: unknown key \"every\" (limits have interval, names)"},
      // Secrets never stand in the file.
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: client_credentials\n    client_id: c\n"
       "    client_secret: hunter2\n",
       "o.yml:16:5: \"client_secret\" is a secret: name the file that holds it (client_secret_file) or an "
       "environment variable (client_secret_env)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    user: u\n    password: p\n",
       "o.yml:15:5: \"password\" is a secret: name the file that holds it (password_file) or an environment "
       "variable (password_env)"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    client_secret_file: s\n",
       "o.yml:17:5: set only one of client_secret_env and client_secret_file"},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    client_secret_env: \"\"\n",
       "o.yml:17:24: \"client_secret_env\" is empty"},
      // What each login method needs, and nothing it does not use.
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: client_credentials\n    client_id: c\n",
       "o.yml:12:5: org \"a\" (auth client_credentials) needs client_secret_file or client_secret_env"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: client_credentials\n"
       "    client_secret_file: s\n",
       "o.yml:12:5: org \"a\" (auth client_credentials) needs \"client_id\""},
      {"orgs:\n  - name: a\n    url: https://a.example\n    user: u\n    password_file: p\n",
       "o.yml:12:5: org \"a\" (auth soap) needs security_token_file or security_token_env"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    password_file: p\n    security_token_file: t\n",
       "o.yml:12:5: org \"a\" (auth soap) needs \"user\""},
      {"orgs:\n  - name: a\n    url: https://a.example\n    user: u\n    security_token_env: T\n",
       "o.yml:12:5: org \"a\" (auth soap) needs password_file or password_env"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: jwt_bearer\n    client_id: c\n    user: "
       "u\n",
       "o.yml:12:5: org \"a\" (auth jwt_bearer) needs \"jwt_key_file\""},
      {"orgs:\n  - name: a\n    url: https://a.example\n" + cc + "    user: u\n",
       "o.yml:17:5: \"user\" is not used by auth client_credentials"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    user: u\n    password_file: p\n"
       "    security_token_file: t\n    jwt_audience: https://test.salesforce.com\n",
       "o.yml:17:5: \"jwt_audience\" is not used by auth soap"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: jwt_bearer\n    client_id: c\n    user: u\n"
       "    jwt_key_file: k\n    password_env: P\n",
       "o.yml:18:5: \"password_env\" is not used by auth jwt_bearer"},
      {"orgs:\n  - name: a\n    url: https://a.example\n    auth: jwt_bearer\n    client_id: c\n    user: u\n"
       "    jwt_key_file: k\n    client_secret_env: S\n",
       "o.yml:18:5: \"client_secret_env\" is not used by auth jwt_bearer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orgs);
    auto config = parseConfig(kMetrics + c.orgs, "o.yml");
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().message, c.error);
    EXPECT_EQ(config.error().code, ErrorCode::invalidArgument);
  }
}

TEST(OrgReaderTest, RelativeFilesAreTakenFromTheFilesFolder) {
  testing::TempDir dir;
  const std::filesystem::path& folder = dir.path();
  const std::filesystem::path path = dir.write(
      "orgs.yml", kMetrics +
                      "orgs:\n"
                      "  - name: a\n    url: https://a.example\n    user: u\n"
                      "    password_file: secrets/pwd\n    security_token_file: /abs/token\n"
                      "  - name: b\n    url: https://b.example\n    auth: jwt_bearer\n    client_id: c\n"
                      "    user: u\n    jwt_key_file: b.key\n");
  auto config = loadConfigFile(path);
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->orgs[0].password->from, (folder / "secrets/pwd").string());
  EXPECT_EQ(config->orgs[0].securityToken->from, "/abs/token");
  EXPECT_EQ(config->orgs[0].place, path.string() + ":12:11");
  EXPECT_EQ(config->orgs[1].jwtKeyFile, (folder / "b.key").string());
}

TEST(OrgReaderTest, OrgNames) {
  const std::string longest(64, 'a');
  for (const std::string& good : {std::string("a"), std::string("uat-2"), std::string("full_copy"), longest})
    EXPECT_TRUE(isValidOrgName(good)) << good;
  for (const std::string& bad : {std::string(), longest + "a", std::string("Prod"), std::string("a b"),
                                 std::string("a.b"), std::string("a/b"), std::string("\xc3\xa9")})
    EXPECT_FALSE(isValidOrgName(bad)) << bad;
}

}  // namespace
}  // namespace sfprom::config
