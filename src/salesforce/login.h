// The SOAP partner-API login that every scrape and diagnostic request opens afresh.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "salesforce/login_settings.h"
#include "salesforce/session_source.h"
#include "sfclient/password_login.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// Logs in at every open(), its outcome logged (client_log.h); offers no renewal.
//
// A login the org refuses logs, after the client's own line, "Erreur à l'authentification pour
// <user>", and ends the process with exit status 1 (or, without exitOnRefusal, gives no session and
// tries again no sooner than refusalPause later). A login that did not finish because the deadline
// passed, the scraper left or the process ran out of descriptors is no refusal: it logs
// "login for <user> not completed: <reason>" and gives no session. The pause is measured on clock,
// which outlives the login.
class SoapLogin final : public SessionSource {
 public:
  // The call that logs a new session in: sfclient::passwordLogin with the settings' credentials,
  // unless another is handed in.
  using LoginCall = std::function<sfclient::CallResult<sfclient::LoginNotes>(sfclient::SalesforceSession&)>;

  explicit SoapLogin(LoginSettings settings,
                     std::chrono::milliseconds refusalPause = std::chrono::seconds(10),
                     const Clock& clock = steadyClock(), LoginCall login = {})
      : settings_(std::move(settings)),
        refusalPause_(refusalPause),
        clock_(clock),
        login_(std::move(login)) {}

  std::shared_ptr<sfclient::SalesforceSession> open(const Deadline& deadline) override;
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession&) override {
    return nullptr;
  }

 private:
  const LoginSettings settings_;
  const std::chrono::milliseconds refusalPause_;
  const Clock& clock_;
  const LoginCall login_;
  std::mutex mutex_;
  std::optional<Clock::TimePoint> lastRefusal_;
};

}  // namespace sfprom::salesforce
