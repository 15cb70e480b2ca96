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

std::shared_ptr<salesforce::SessionSource> clientCredentials(const Settings& settings) {
  std::string form = sfclient::formBody({{"grant_type", "client_credentials"},
                                         {"client_id", settings.login.clientId},
                                         {"client_secret", settings.clientToken}});
  return std::make_shared<salesforce::OAuthSessions>(
      settings.login.url, settings.login.apiVersion, "client_credentials",
      [form]() -> Result<std::string> { return form; }, std::chrono::seconds(10),
      settings.login.maxAnswerBytes);
}

std::shared_ptr<salesforce::SessionSource> jwtBearer(const Settings& settings) {
  Result<sfclient::RsaSigningKey> loaded = sfclient::RsaSigningKey::fromPemFile(settings.jwtKeyFile);
  if (!loaded) logFatal("SALESFORCE_JWT_KEY_FILE:", loaded.error());
  auto key = std::make_shared<const sfclient::RsaSigningKey>(std::move(*loaded));
  auto makeForm = [key, issuer = settings.login.clientId, subject = settings.login.user,
                   audience = settings.jwtAudience]() -> Result<std::string> {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    sfclient::JwtClaims claims{
        issuer, subject, audience,
        std::chrono::duration_cast<std::chrono::seconds>(now + kAssertionLifetime).count()};
    Result<std::string> assertion = sfclient::jwtBearerAssertion(*key, claims);
    if (!assertion) return std::unexpected(assertion.error());
    return sfclient::formBody(
        {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", *assertion}});
  };
  return std::make_shared<salesforce::OAuthSessions>(settings.login.url, settings.login.apiVersion,
                                                     "jwt_bearer", std::move(makeForm),
                                                     std::chrono::seconds(10), settings.login.maxAnswerBytes);
}

}  // namespace

std::shared_ptr<salesforce::SessionSource> newSessionSource(const Settings& settings) {
  switch (settings.auth) {
    case AuthMethod::clientCredentials:
      return clientCredentials(settings);
    case AuthMethod::jwtBearer:
      return jwtBearer(settings);
    case AuthMethod::soap:
      break;
  }
  salesforce::LoginSettings login = settings.login;
  // The built-in metrics keep their calls exactly: a query refused 401 fails as answered.
  login.renewRefusedSessions = !settings.configPath.empty();
  return std::make_shared<salesforce::SoapLogin>(std::move(login));
}

}  // namespace sfprom::app
