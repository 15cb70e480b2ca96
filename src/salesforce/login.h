// The SOAP partner-API login that every scrape and diagnostic request opens afresh.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "salesforce/login_backoff.h"
#include "salesforce/login_settings.h"
#include "salesforce/session_source.h"
#include "sfclient/password_login.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// Logs in at every open(), its outcome logged (client_log.h). With renewRefusedSessions, renew()
// logs in afresh: one login for every caller refused on the same session; without, it offers none.
//
// A login that fails logs, after the client's own line, "Erreur à l'authentification pour <user>",
// and ends the process with exit status 1. Without exitOnRefusal it gives no session instead and
// tries no login for a while: refusalPause after the first failure, twice as long after each
// further one the org refused (a non-200 answer), up to kLongestLoginPause, and refusalPause again
// after a success (login_backoff.h); a refusal then logs "next login attempt in <seconds> s". A login that
// did not finish because the deadline passed, the scraper left or the process ran out of descriptors is no
// failure: it logs "login for <user> not completed: <reason>", gives no session and delays nothing. The
// pauses are measured on clock, which outlives the login.
class SoapLogin final : public SessionSource {
 public:
  // The call that logs a new session in: sfclient::passwordLogin with the settings' credentials,
  // unless another is handed in.
  using LoginCall = std::function<sfclient::CallResult<sfclient::LoginNotes>(sfclient::SalesforceSession&)>;

  explicit SoapLogin(LoginSettings settings,
                     std::chrono::milliseconds refusalPause = std::chrono::seconds(10),
                     const Clock& clock = steadyClock(), LoginCall login = {})
      : settings_(std::move(settings)), clock_(clock), login_(std::move(login)), backoff_(refusalPause) {}

  std::shared_ptr<sfclient::SalesforceSession> open(const Deadline& deadline) override;
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession& refused) override;

 private:
  // The session id a renewal replaced, and what it was replaced with.
  struct Renewal {
    std::string refusedId;
    std::string sessionId;
    std::string instanceUrl;
    sfclient::SalesforceUser user;
  };

  std::shared_ptr<sfclient::SalesforceSession> newSession(const Deadline& deadline) const;
  // A login within deadline, its outcome logged and counted in backoff_; null when it failed or
  // had to wait.
  std::shared_ptr<sfclient::SalesforceSession> logIn(const Deadline& deadline);

  const LoginSettings settings_;
  const Clock& clock_;
  const LoginCall login_;
  std::mutex mutex_;  // guards backoff_
  LoginBackoff backoff_;
  // Held through a renewal's login: the callers refused on the same session wait for its outcome,
  // each no longer than its own deadline.
  std::timed_mutex renewalMutex_;
  std::optional<Renewal> renewal_;
};

}  // namespace sfprom::salesforce
