// HTTP basic authentication in front of every route: the users of the web configuration, each with
// a bcrypt hash of their password ($2a$, $2b$ or $2y$, checked by the system's crypt library).
//
// A request without credentials, with a user not listed or with a wrong password is answered 401
// with "WWW-Authenticate: Basic" and "Unauthorized"; a listed user with the right password passes
// to the routes. A user not listed costs a bcrypt all the same, so that timing does not tell which
// names exist. Checks that succeeded are remembered (as keyed digests, never the passwords), so that
// a scraper coming every few seconds does not pay a bcrypt each time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"
#include "http/handler.h"

namespace sfprom::http {

class BasicAuth {
 public:
  // Fails when a hash is not a bcrypt hash the system can check.
  [[nodiscard]] static Result<std::shared_ptr<const BasicAuth>> create(
      std::map<std::string, std::string> users);

  // Whether an Authorization header value names a listed user with the right password.
  [[nodiscard]] bool allows(std::string_view authorization) const;

 private:
  explicit BasicAuth(std::map<std::string, std::string> users);
  [[nodiscard]] std::string digest(std::string_view user, std::string_view password) const;

  std::map<std::string, std::string> users_;
  std::string key_;  // random, keys the digests of the remembered checks
  mutable std::mutex mutex_;
  mutable std::unordered_set<std::string> passed_;
};

// inner behind auth.
[[nodiscard]] Handler requireBasicAuth(Handler inner, std::shared_ptr<const BasicAuth> auth);

// Whether password matches the bcrypt hash, compared in constant time.
[[nodiscard]] bool bcryptMatches(std::string_view password, const std::string& hash);

}  // namespace sfprom::http
