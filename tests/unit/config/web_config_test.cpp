#include "config/web_config.h"

#include <gtest/gtest.h>

namespace sfprom::config {
namespace {

TEST(WebConfigTest, ReadsTheSharedFormatWithPathsFromTheFilesFolder) {
  Result<WebConfig> web = parseWebConfig(R"(
tls_server_config:
  cert_file: tls/server.crt
  key_file: /etc/keys/server.key
  client_auth_type: VerifyClientCertIfGiven
  client_ca_file: clients.pem
  min_version: TLS13
basic_auth_users:
  prom: $2y$10$abcdefghijklmnopqrstuuFGHIJKLMNOPQRSTUVWXYZ0123456789a
)",
                                         "web.yml", "/etc/sfprom");
  ASSERT_TRUE(web) << web.error().message;
  ASSERT_TRUE(web->tls);
  EXPECT_EQ(web->tls->certFile, "/etc/sfprom/tls/server.crt");
  EXPECT_EQ(web->tls->keyFile, "/etc/keys/server.key");
  EXPECT_EQ(web->tls->clientCaFile, "/etc/sfprom/clients.pem");
  EXPECT_EQ(web->tls->clientAuth, http::ClientAuth::verifyClientCertIfGiven);
  EXPECT_EQ(web->tls->minVersion, TLS1_3_VERSION);
  EXPECT_EQ(web->basicAuthUsers.at("prom"), "$2y$10$abcdefghijklmnopqrstuuFGHIJKLMNOPQRSTUVWXYZ0123456789a");

  // Defaults: no client certificates, TLS 1.2 at least; an empty file changes nothing.
  web = parseWebConfig("tls_server_config: {cert_file: a, key_file: b}", "web.yml", "d");
  ASSERT_TRUE(web) << web.error().message;
  EXPECT_EQ(web->tls->clientAuth, http::ClientAuth::noClientCert);
  EXPECT_EQ(web->tls->minVersion, TLS1_2_VERSION);
  web = parseWebConfig("", "web.yml", "d");
  ASSERT_TRUE(web);
  EXPECT_FALSE(web->tls);
  EXPECT_TRUE(web->basicAuthUsers.empty());
}

TEST(WebConfigTest, ProblemsNameTheFileAndPosition) {
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: SSL3\n",
       "web.yml:4:16: \"min_version\": \"SSL3\" is not one of TLS10, TLS11, TLS12, TLS13"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: [x]\n",
       "web.yml:4:3: unsupported key \"cipher_suites\" in tls_server_config"},
      {"basic_auth_users:\n  a: x\n  a: y\n", "web.yml:3:3: user \"a\" is listed twice"},
      {"basic_auth_users: [a]\n", "web.yml:1:19: \"basic_auth_users\" must be a mapping"},
      {"- a\n", "web.yml:1:1: the file must hold a mapping"},
  };
  for (const auto& c : cases) {
    Result<WebConfig> web = parseWebConfig(c.text, "web.yml", "d");
    ASSERT_FALSE(web) << c.text;
    EXPECT_TRUE(web.error().message.starts_with(c.error)) << web.error().message;
  }
}

}  // namespace
}  // namespace sfprom::config
