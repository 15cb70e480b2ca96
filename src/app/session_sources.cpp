#include "app/session_sources.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "salesforce/login.h"
#include "salesforce/oauth_sessions.h"
#include "sfclient/jwt_assertion.h"
#include "sfclient/oauth_token.h"

namespace sfprom::app {

namespace {

// Salesforce accepts an assertion that expires within three minutes.
constexpr std::chrono::seconds kAssertionLifetime{180};

std::shared_ptr<salesforce::SessionSource> clientCredentials(const OrgLogin& org) {
  std::string form = sfclient::formBody({{"grant_type", "client_credentials"},
                                         {"client_id", org.login.clientId},
                                         {"client_secret", org.clientSecret}});
  return std::make_shared<salesforce::OAuthSessions>(
      org.login.url, org.login.apiVersion, "client_credentials",
      [form]() -> Result<std::string> { return form; }, std::chrono::seconds(10), org.login.maxAnswerBytes);
}

Result<std::shared_ptr<salesforce::SessionSource>> jwtBearer(const OrgLogin& org) {
  Result<sfclient::RsaSigningKey> loaded = sfclient::RsaSigningKey::fromPemFile(org.jwtKeyFile);
  if (!loaded) return std::unexpected(loaded.error());
  auto key = std::make_shared<const sfclient::RsaSigningKey>(std::move(*loaded));
  auto makeForm = [key, issuer = org.login.clientId, subject = org.login.user,
                   audience = org.jwtAudience]() -> Result<std::string> {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    sfclient::JwtClaims claims{
        issuer, subject, audience,
        std::chrono::duration_cast<std::chrono::seconds>(now + kAssertionLifetime).count()};
    Result<std::string> assertion = sfclient::jwtBearerAssertion(*key, claims);
    if (!assertion) return std::unexpected(assertion.error());
    return sfclient::formBody(
        {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *assertion}});
  };
  return std::make_shared<salesforce::OAuthSessions>(org.login.url, org.login.apiVersion, "jwt_bearer",
                                                     std::move(makeForm), std::chrono::seconds(10),
                                                     org.login.maxAnswerBytes);
}

}  // namespace

Result<std::shared_ptr<salesforce::SessionSource>> newOrgSessionSource(const OrgLogin& org) {
  switch (org.auth) {
    case AuthMethod::clientCredentials:
      return clientCredentials(org);
    case AuthMethod::jwtBearer:
      return jwtBearer(org);
    case AuthMethod::soap:
      break;
  }
  return std::make_shared<salesforce::SoapLogin>(org.login);
}

std::shared_ptr<salesforce::SessionSource> newSessionSource(const Settings& settings) {
  OrgLogin org{.login = settings.login,
               .auth = settings.auth,
               .clientSecret = settings.clientToken,
               .jwtKeyFile = settings.jwtKeyFile,
               .jwtAudience = settings.jwtAudience};
  // The built-in metrics keep their calls exactly: a query refused 401 fails as answered.
  if (settings.auth == AuthMethod::soap) org.login.renewRefusedSessions = !settings.configPath.empty();
  Result<std::shared_ptr<salesforce::SessionSource>> sessions = newOrgSessionSource(org);
  if (!sessions) logFatal("SALESFORCE_JWT_KEY_FILE:", sessions.error());
  return std::move(*sessions);
}

}  // namespace sfprom::app
