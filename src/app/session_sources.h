// The session source of a login method: the process's org (SALESFORCE_*) or one of the orgs a
// configuration file names.
#pragma once

#include <memory>
#include <string>

#include "app/settings.h"
#include "base/error.h"
#include "salesforce/login_settings.h"
#include "salesforce/session_source.h"

namespace sfprom::app {

// What logging into one org takes.
struct OrgLogin {
  salesforce::LoginSettings login;
  AuthMethod auth = AuthMethod::soap;
  std::string clientSecret;  // client_credentials: the consumer secret
  std::string jwtKeyFile;    // jwt_bearer: PEM RSA private key signing the assertion
  std::string jwtAudience = "https://login.salesforce.com";
};

// soap: a login at every scrape (with login.renewRefusedSessions, a fresh one for a query refused
// 401). client_credentials and jwt_bearer: a reused OAuth token, each source its own; for
// jwt_bearer the key file is read here, and a key that cannot be used is the error, as
// sfclient::RsaSigningKey::fromPemFile gives it.
[[nodiscard]] Result<std::shared_ptr<salesforce::SessionSource>> newOrgSessionSource(const OrgLogin& org);

// The process's org, from the settings: with a configuration file a query refused 401 gets a fresh
// SOAP login. A jwt_bearer key that cannot be used is logged ("SALESFORCE_JWT_KEY_FILE: <error>")
// and ends the process with exit status 1.
std::shared_ptr<salesforce::SessionSource> newSessionSource(const Settings& settings);

}  // namespace sfprom::app
