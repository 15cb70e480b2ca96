#include "salesforce/oauth_sessions.h"

#include <utility>

#include "base/log.h"
#include "salesforce/client_log.h"

namespace sfprom::salesforce {

OAuthSessions::OAuthSessions(std::string loginUrl, std::string apiVersion, std::string grant, FormMaker form,
                             std::chrono::milliseconds retryAfterFailure, std::size_t maxAnswerBytes,
                             const Clock& clock, TokenRequest request)
    : loginUrl_(std::move(loginUrl)),
      apiVersion_(std::move(apiVersion)),
      grant_(std::move(grant)),
      form_(std::move(form)),
      maxAnswerBytes_(maxAnswerBytes),
      clock_(clock),
      request_(std::move(request)),
      backoff_(retryAfterFailure) {}

std::unique_lock<std::timed_mutex> OAuthSessions::lockWithin(const Deadline& deadline) {
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!deadline.limited())
    lock.lock();
  else
    (void)lock.try_lock_for(deadline.remaining());
  return lock;
}

std::shared_ptr<sfclient::SalesforceSession> OAuthSessions::open(const Deadline& deadline) {
  auto lock = lockWithin(deadline);
  if (!lock.owns_lock()) return nullptr;  // another caller's token request outlasted this deadline
  if (!token_) fetchLocked(deadline);
  return sessionLocked(deadline);
}

std::shared_ptr<sfclient::SalesforceSession> OAuthSessions::renew(
    const sfclient::SalesforceSession& refused) {
  auto lock = lockWithin(refused.deadline);
  if (!lock.owns_lock()) return nullptr;
  // Another scrape may have renewed it already: only the refused token is dropped.
  if (token_ && token_->accessToken == refused.sessionId) token_.reset();
  if (!token_) fetchLocked(refused.deadline);
  return sessionLocked(refused.deadline);
}

std::shared_ptr<sfclient::SalesforceSession> OAuthSessions::sessionLocked(const Deadline& deadline) {
  if (!token_) return nullptr;
  auto session = sfclient::newSalesforceSession(loginUrl_, "", apiVersion_);
  session->sessionId = token_->accessToken;
  session->instanceUrl = token_->instanceUrl;
  session->deadline = deadline;
  session->maxAnswerBytes = maxAnswerBytes_;
  return session;
}

void OAuthSessions::fetchLocked(const Deadline& deadline) {
  // A refused secret must not turn every scrape into a token request.
  if (backoff_.waiting(clock_.now())) return;
  Result<std::string> form = form_();
  if (!form) {
    logRecord(LogLevel::error, logText("OAuth token request (" + grant_ + ") failed:", form.error()),
              {{"error_message", form.error().message}});
    (void)backoff_.failed(clock_.now());
    return;
  }
  sfclient::CallResult<sfclient::OAuthToken> token =
      request_ ? request_(std::move(*form), deadline)
               : sfclient::requestToken(client_, loginUrl_, std::move(*form), deadline);
  if (!token) {
    const sfclient::CallFailure& failure = token.error();
    ErrorCode code = failure.error.code;
    logRecord(code == ErrorCode::cancelled ? LogLevel::warn : LogLevel::error,
              logText("OAuth token request (" + grant_ + ") failed:", failure.error), failureFields(failure));
    // A request cut short on this side says nothing about the credentials: no pause for it.
    if (code == ErrorCode::deadlineExceeded || code == ErrorCode::cancelled) return;
    // Only an answer from the org says the credentials were tried: the org's lockout counts those.
    if (failure.step == sfclient::FailedStep::status)
      logNextLoginAttempt(backoff_.refused(clock_.now()));
    else
      (void)backoff_.failed(clock_.now());
    return;
  }
  backoff_.succeeded();
  token_ = std::move(*token);
  logLine("OAuth token obtained (" + grant_ + ") for", token_->instanceUrl);
}

}  // namespace sfprom::salesforce
