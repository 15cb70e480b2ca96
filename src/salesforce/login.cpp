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

std::shared_ptr<sfclient::SalesforceSession> SoapLogin::newSession(const Deadline& deadline) const {
  auto session = sfclient::newSalesforceSession(settings_.url, settings_.clientId, settings_.apiVersion);
  session->deadline = deadline;
  session->maxAnswerBytes = settings_.maxAnswerBytes;
  return session;
}

std::shared_ptr<sfclient::SalesforceSession> SoapLogin::open(const Deadline& deadline) {
  return logIn(deadline);
}

std::shared_ptr<sfclient::SalesforceSession> SoapLogin::logIn(const Deadline& deadline) {
  {
    std::lock_guard lock(mutex_);
    if (backoff_.waiting(clock_.now())) return nullptr;
  }
  auto session = newSession(deadline);
  auto loggedIn =
      login_ ? login_(*session)
             : sfclient::passwordLogin(
                   *session, settings_.user, settings_.password, settings_.securityToken,
                   settings_.readsRefusals ? sfclient::Refusals::read : sfclient::Refusals::leftUnread);
  if (loggedIn) {
    logLoginSuccess(*loggedIn, *session);
    std::lock_guard lock(mutex_);
    backoff_.succeeded();
    return session;
  }
  const sfclient::CallFailure& failure = loggedIn.error();
  LogFields fields = failureFields(failure);
  fields.insert(fields.begin(), LogField{"user", settings_.user});
  if (notCompleted(failure.error.code)) {
    logRecord(LogLevel::warn,
              logText("login for", settings_.user, "not completed:", errorCodeName(failure.error.code)),
              fields);
    return nullptr;
  }
  logLoginFailure(failure);
  const std::string refusal = logText("Erreur à l'authentification pour", settings_.user);
  if (settings_.exitOnRefusal) logFatalRecord(refusal, fields);
  logRecord(LogLevel::error, refusal, fields);
  // Only an answer from the org says the credentials were tried: the org's lockout counts those.
  const bool refused = failure.step == sfclient::FailedStep::status;
  Clock::Duration pause;
  {
    std::lock_guard lock(mutex_);
    pause = refused ? backoff_.refused(clock_.now()) : backoff_.failed(clock_.now());
  }
  if (refused) logNextLoginAttempt(pause);
  return nullptr;
}

std::shared_ptr<sfclient::SalesforceSession> SoapLogin::renew(const sfclient::SalesforceSession& refused) {
  if (!settings_.renewRefusedSessions) return nullptr;
  std::unique_lock lock(renewalMutex_, std::defer_lock);
  if (!refused.deadline.limited())
    lock.lock();
  else if (!lock.try_lock_for(refused.deadline.remaining()))
    return nullptr;  // another caller's renewal outlasted this deadline
  // Callers refused on one session (the batches of a scrape) share the login the first one made.
  if (renewal_ && renewal_->refusedId == refused.sessionId) {
    auto session = newSession(refused.deadline);
    session->sessionId = renewal_->sessionId;
    session->instanceUrl = renewal_->instanceUrl;
    session->user = renewal_->user;
    return session;
  }
  auto session = logIn(refused.deadline);
  if (session) renewal_ = Renewal{refused.sessionId, session->sessionId, session->instanceUrl, session->user};
  return session;
}

}  // namespace sfprom::salesforce
