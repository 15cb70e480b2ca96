#include "salesforce/login.h"

#include "base/log.h"
#include "salesforce/client_log.h"
#include "sfclient/password_login.h"

namespace sfprom::salesforce {

std::shared_ptr<sfclient::SalesforceSession> logIn(const LoginSettings& settings) {
  auto session = sfclient::newSalesforceSession(settings.url, settings.clientId, settings.apiVersion);
  auto loggedIn = sfclient::passwordLogin(*session, settings.user, settings.password, settings.securityToken);
  if (!loggedIn) {
    logLoginFailure(loggedIn.error());
    logFatal("Erreur à l'authentification pour", settings.user);
  }
  logLoginSuccess(*loggedIn, *session);
  return session;
}

}  // namespace sfprom::salesforce
