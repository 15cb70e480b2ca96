// HTTP basic authentication in front of every route: the users of the web configuration, each with
// a bcrypt hash of their password ($2a$, $2b$ or $2y$, checked by the system's crypt library).
//
// A request without credentials, with a user not listed or with a wrong password is answered 401
// with "WWW-Authenticate: Basic" and "Unauthorized"; a listed user with the right password passes
// to the routes. A user not listed costs a bcrypt all the same, at the highest cost of the listed
// users, so that timing does not tell which names exist. Checks that succeeded are remembered (as
// keyed digests, never the passwords), so that a scraper coming every few seconds does not pay a
// bcrypt each time.
//
// A bcrypt check takes a processor for a while (about 70 ms at cost 10, doubling with each step of
// cost), so anyone guessing passwords could take every processor from the scrapes: a few checks run
// at once (BasicAuthLimits), and a request that waits too long for its turn is answered 503 without
// being checked. Remembered credentials pass without waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "http/handler.h"
#include "http/slots.h"

namespace sfprom::http {

// The bcrypt costs taken: bcrypt's least, and the most at which a check stays well under a second.
inline constexpr int kMinBcryptCost = 4;
inline constexpr int kMaxBcryptCost = 14;

struct BasicAuthLimits {
  std::size_t concurrentChecks = 2;            // bcrypt checks running at once
  std::chrono::milliseconds slotWait{30'000};  // the longest a request waits for its check to start
};

// What the check of a request's Authorization header found.
enum class AuthOutcome {
  passed,         // a listed user with the right password
  noCredentials,  // no Authorization header: a client's usual first request
  malformed,      // not basic credentials that can be read
  refused,        // a user not listed, or a wrong password
  busy,           // no turn to check came within the wait: not checked
};

struct AuthCheck {
  AuthOutcome outcome;
  std::string user;  // the user name sent, for refused, busy and passed; never the password
};

// The cost of a bcrypt hash of user's, or why it cannot be used: not a bcrypt hash the system can
// check, or a cost outside kMinBcryptCost..kMaxBcryptCost.
[[nodiscard]] Result<int> bcryptCost(std::string_view user, std::string_view hash);

class BasicAuth {
 public:
  // Fails when a user name cannot be sent in basic credentials, or a hash cannot be used
  // (bcryptCost). Makes the hash checked for users not listed, which costs one bcrypt.
  [[nodiscard]] static Result<std::shared_ptr<const BasicAuth>> create(
      std::map<std::string, std::string> users, BasicAuthLimits limits = {});

  // Checks an Authorization header value ("" when there is none). clientGone, when given, tells
  // whether the client has left while the check waits for its turn; it then waits no more (busy).
  [[nodiscard]] AuthCheck check(std::string_view authorization,
                                const std::function<bool()>& clientGone = {}) const;

  // The bcrypt hash checked for a user not listed: "$2b$", at the highest cost of the listed users.
  [[nodiscard]] const std::string& decoyHash() const { return decoy_; }

 private:
  BasicAuth(std::map<std::string, std::string> users, std::string decoy, BasicAuthLimits limits);
  [[nodiscard]] std::string digest(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string> users_;
  std::string decoy_;
  const BasicAuthLimits limits_;
  std::string key_;  // random, keys the digests of the remembered checks
  mutable Slots slots_;
  mutable std::mutex mutex_;
  mutable std::unordered_set<std::string> passed_;
};

// inner behind auth. Failed attempts are logged, at most once a second with the others counted
// ("http: basic auth failed from <address> for user "<name>""); a request without credentials
// is not a failed attempt.
[[nodiscard]] Handler requireBasicAuth(Handler inner, std::shared_ptr<const BasicAuth> auth);

// The users a request is checked against, asked for at every request; null: none, every request
// passes.
using BasicAuthSource = std::function<std::shared_ptr<const BasicAuth>()>;

// The same, each request checked against the users auth gives when it arrives, so that users
// replaced meanwhile hold for the requests from then on. The failures' log lines are rate-limited
// across replacements.
[[nodiscard]] Handler requireBasicAuth(Handler inner, BasicAuthSource auth);

// Whether password matches the bcrypt hash, compared in constant time.
[[nodiscard]] bool bcryptMatches(std::string_view password, const std::string& hash);

}  // namespace sfprom::http
