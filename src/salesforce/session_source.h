// Where a scrape or a diagnostic request gets its logged-in Salesforce session.
#pragma once

#include <memory>

#include "base/deadline.h"
#include "sfclient/call_failure.h"
#include "sfclient/session.h"

namespace sfprom::salesforce {

// Every scrape opens its own session object (sessions are not shared between threads); what a
// source keeps between scrapes, such as a reusable token, is its own business.
class SessionSource {
 public:
  virtual ~SessionSource() = default;

  // A logged-in session for one scrape, whose calls all end by deadline, or null when none can be had
  // now (the reason is logged). May be called from several threads at once.
  [[nodiscard]] virtual std::shared_ptr<sfclient::SalesforceSession> open(const Deadline& deadline) = 0;

  // After a query on refused was answered 401: a session with a fresh credential (and refused's
  // deadline), or null when the source has none to offer. Concurrent calls about the same refused
  // credential share one renewal.
  [[nodiscard]] virtual std::shared_ptr<sfclient::SalesforceSession> renew(
      const sfclient::SalesforceSession& refused) = 0;
};

// Given result, what call(session) gave: when the org refused the credential (401), asks source
// for a fresh one and, if it has one, runs call once more on the new session, which then replaces
// session.
template <class Result, class Call>
void renewIfRefused(Result& result, std::shared_ptr<sfclient::SalesforceSession>& session,
                    SessionSource& source, Call&& call) {
  if (!result && result.error().step == sfclient::FailedStep::status && result.error().status == 401) {
    if (auto renewed = source.renew(*session)) {
      session = std::move(renewed);
      result = call(session);
    }
  }
}

// Runs call(session), then renewIfRefused.
template <class Call>
auto callWithRenewal(std::shared_ptr<sfclient::SalesforceSession>& session, SessionSource& source,
                     Call&& call) {
  auto result = call(session);
  renewIfRefused(result, session, source, call);
  return result;
}

}  // namespace sfprom::salesforce
