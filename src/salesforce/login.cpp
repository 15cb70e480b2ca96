#include "salesforce/login.h"

#include "base/log.h"
#include "salesforce/client_log.h"

namespace sfprom::salesforce {

namespace {

// Failures on this side of the wire: the org said nothing about the credentials.
bool notCompleted(ErrorCode code) {
  return code == ErrorCode::deadlineExceeded || code == ErrorCode::cancelled ||
         code == ErrorCode::resourceExhausted;
}

}  // namespace

std::shared_ptr<sfclient::SalesforceSession> SoapLogin::open(const Deadline& deadline) {
  if (!settings_.exitOnRefusal) {
    std::lock_guard lock(mutex_);
    if (lastRefusal_ && clock_.now() - *lastRefusal_ < refusalPause_) return nullptr;
  }
  auto session = sfclient::newSalesforceSession(settings_.url, settings_.clientId, settings_.apiVersion);
  session->deadline = deadline;
  session->maxAnswerBytes = settings_.maxAnswerBytes;
  auto loggedIn =
      login_ ? login_(*session)
             : sfclient::passwordLogin(*session, settings_.user, settings_.password, settings_.securityToken);
  if (loggedIn) {
    logLoginSuccess(*loggedIn, *session);
    return session;
  }
  const sfclient::CallFailure& failure = loggedIn.error();
  if (notCompleted(failure.error.code)) {
    logLine("login for", settings_.user, "not completed:", errorCodeName(failure.error.code));
    return nullptr;
  }
  logLoginFailure(failure);
  if (settings_.exitOnRefusal) logFatal("Erreur à l'authentification pour", settings_.user);
  logLine("Erreur à l'authentification pour", settings_.user);
  std::lock_guard lock(mutex_);
  lastRefusal_ = clock_.now();
  return nullptr;
}

}  // namespace sfprom::salesforce
