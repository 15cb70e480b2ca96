#include "app/probe_targets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/config_file.h"
#include "support/temp_dir.h"

namespace sfprom::app {
namespace {

const std::string kMetrics =
    "metrics:\n"
    "  - name: open_cases\n"
    "    query: SELECT COUNT() FROM Case\n"
    "    value: totalSize\n";

// The targets built from kMetrics and orgs, written as dir/orgs.yml, with env as the environment.
Result<std::shared_ptr<const scrape::ProbeTargets>> build(const testing::TempDir& dir,
                                                          const std::string& orgs,
                                                          std::map<std::string, std::string> env = {}) {
  auto config = config::loadConfigFile(dir.write("orgs.yml", kMetrics + orgs));
  EXPECT_TRUE(config) << config.error().message;
  if (!config) return std::unexpected(config.error());
  ProbeOptions options;
  options.environment = [env](const std::string& name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  return newProbeTargets(*config, options);
}

TEST(ProbeTargetsTest, OneRegistryPerOrgWithSecretsFromFilesAndVariables) {
  testing::TempDir dir;
  dir.write("pwd", "s3cret\n");
  auto targets = build(dir,
                       "orgs:\n"
                       "  - name: prod\n    url: https://prod.example\n    auth: client_credentials\n"
                       "    client_id: c\n    client_secret_env: PROD_SECRET\n"
                       "  - name: uat\n    url: https://uat.example\n    user: u\n"
                       "    password_file: pwd\n    security_token_env: UAT_TOKEN\n",
                       {{"PROD_SECRET", "x"}, {"UAT_TOKEN", "t"}});
  ASSERT_TRUE(targets) << targets.error().message;
  ASSERT_EQ((*targets)->size(), 2u);
  EXPECT_TRUE((*targets)->at("prod"));
  EXPECT_TRUE((*targets)->at("uat"));
}

TEST(ProbeTargetsTest, ASecretOrKeyThatCannotBeHadIsPlacedWhereTheFileNamesIt) {
  const std::string soap = "orgs:\n  - name: uat\n    url: https://uat.example\n    user: u\n";
  const struct {
    std::string orgs;
    std::string error;  // after "configuration error: <dir>/orgs.yml:"
  } cases[] = {
      {soap + "    password_file: missing\n    security_token_env: T\n",
       "9:20: password_file: open <dir>/missing: No such file or directory"},
      {soap + "    password_file: empty\n    security_token_env: T\n",
       "9:20: password_file: <dir>/empty is empty"},
      {soap + "    password_file: pwd\n    security_token_env: UNSET\n",
       "10:25: security_token_env: UNSET is unset or empty"},
      {soap + "    password_file: pwd\n    security_token_env: EMPTY\n",
       "10:25: security_token_env: EMPTY is unset or empty"},
      {"orgs:\n  - name: full\n    url: https://full.example\n    auth: jwt_bearer\n    client_id: c\n"
       "    user: u\n    jwt_key_file: pwd\n",
       "11:19: jwt_key_file: <dir>/pwd: not a PEM private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orgs);
    testing::TempDir dir;
    dir.write("pwd", "s3cret\n");
    dir.write("empty", "\n");
    auto targets = build(dir, c.orgs, {{"T", "t"}, {"EMPTY", ""}});
    ASSERT_FALSE(targets);
    std::string expected = "configuration error: " + (dir.path() / "orgs.yml").string() + ":" + c.error;
    for (std::size_t at; (at = expected.find("<dir>")) != std::string::npos;)
      expected.replace(at, 5, dir.path().string());
    EXPECT_EQ(targets.error().message, expected);
    EXPECT_EQ(targets.error().message.find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace sfprom::app
