// The SOAP partner-API login that every scrape and diagnostic request opens afresh.
#pragma once

#include <memory>

#include "salesforce/login_settings.h"
#include "salesforce/session_source.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// A new, logged-in session, its outcome logged (client_log.h). A failed login is fatal: after the
// client's own line it logs "Erreur à l'authentification pour <user>" and ends the process with
// exit status 1.
std::shared_ptr<sfclient::SalesforceSession> logIn(const LoginSettings& settings);

// Logs in at every open(); offers no renewal.
class SoapLogin final : public SessionSource {
 public:
  explicit SoapLogin(LoginSettings settings) : settings_(std::move(settings)) {}
  std::shared_ptr<sfclient::SalesforceSession> open() override { return logIn(settings_); }
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession&) override {
    return nullptr;
  }

 private:
  const LoginSettings settings_;
};

}  // namespace sfprom::salesforce
