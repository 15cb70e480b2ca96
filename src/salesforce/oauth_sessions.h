// Sessions from an OAuth 2.0 access token (client credentials or JWT bearer), reused across scrapes
// until Salesforce refuses it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "salesforce/login_backoff.h"
#include "salesforce/session_source.h"
#include "sfclient/oauth_token.h"

namespace sfprom::salesforce {

class OAuthSessions final : public SessionSource {
 public:
  // The body of one token request, made afresh for each (an assertion expires); a failure is
  // logged as a failed token request.
  using FormMaker = std::function<Result<std::string>()>;
  // The token request itself, with its form and within its deadline: sfclient::requestToken to
  // loginUrl through the sessions' own client, unless another is handed in.
  using TokenRequest =
      std::function<sfclient::CallResult<sfclient::OAuthToken>(std::string form, const Deadline& deadline)>;

  // grant names the flow in log lines ("client_credentials", "jwt_bearer"). After a failed token
  // request no other is made for a while: retryAfterFailure after the first failure, twice as long
  // after each further one the org refused (a non-200 answer, such as invalid_client or
  // invalid_grant), up to kLongestLoginPause, and retryAfterFailure again once a token was obtained
  // (login_backoff.h). A refusal logs "next login attempt in <seconds> s". Measured on clock, which
  // outlives the sessions.
  OAuthSessions(std::string loginUrl, std::string apiVersion, std::string grant, FormMaker form,
                std::chrono::milliseconds retryAfterFailure = std::chrono::seconds(10),
                std::size_t maxAnswerBytes = sfclient::kDefaultMaxAnswerBytes,
                const Clock& clock = steadyClock(), TokenRequest request = {});

  // A session on the token held, fetching one when none is held (one request for all the callers
  // that need it; the others wait for its outcome, each within its own deadline). Null while no
  // token can be had: the failure is logged once, when the request fails. A request cut short by
  // its deadline does not delay the next.
  std::shared_ptr<sfclient::SalesforceSession> open(const Deadline& deadline) override;
  // Drops refused's token when it is still the one held, then as open().
  std::shared_ptr<sfclient::SalesforceSession> renew(const sfclient::SalesforceSession& refused) override;

 private:
  // Locks mutex_ within deadline; an empty lock when the time ran out first.
  std::unique_lock<std::timed_mutex> lockWithin(const Deadline& deadline);
  std::shared_ptr<sfclient::SalesforceSession> sessionLocked(const Deadline& deadline);
  void fetchLocked(const Deadline& deadline);

  const std::string loginUrl_;
  const std::string apiVersion_;
  const std::string grant_;
  const FormMaker form_;
  const std::size_t maxAnswerBytes_;
  const Clock& clock_;
  const TokenRequest request_;
  // Held through a token request: callers that need a token wait for it, each no longer than its
  // own deadline.
  std::timed_mutex mutex_;
  std::optional<sfclient::OAuthToken> token_;
  LoginBackoff backoff_;
  sfclient::HttpClient client_;  // used only under mutex_
};

}  // namespace sfprom::salesforce
