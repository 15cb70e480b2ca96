// The login that every scrape and diagnostic request opens.
#pragma once

#include <memory>

#include "salesforce/login_settings.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// A new, logged-in session, its outcome logged (client_log.h). A failed login is fatal: after the
// client's own line it logs "Erreur à l'authentification pour <user>" and ends the process with
// exit status 1.
std::shared_ptr<sfclient::SalesforceSession> logIn(const LoginSettings& settings);

}  // namespace sfprom::salesforce
