#include "http/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/deadline.h"
#include "base/quote.h"
#include "base/rate_limited_log.h"

namespace sfprom::http {

namespace {

// At most this many successful checks are remembered; passwords differing only beyond bcrypt's 72
// bytes could otherwise fill memory.
constexpr std::size_t kMaxRemembered = 1024;

// A user name in the log is cut to this many bytes: any client may send one as long as a head.
constexpr std::size_t kLoggedUserBytes = 128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBcrypt(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$")) &&
         isDigit(hash[4]) && isDigit(hash[5]) && hash[6] == '$';
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Wipes the decoded credentials however the check ends.
struct Wiped {
  std::string& text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

// A bcrypt hash of a random password at cost, which nobody can pass.
Result<std::string> makeDecoy(int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt) == nullptr)
    return fail(ErrorCode::internal, std::string("cannot make a bcrypt salt: ") + std::strerror(errno));
  unsigned char random[18];
  if (RAND_bytes(random, sizeof random) != 1)
    return fail(ErrorCode::internal, "cannot make a random password for unknown users");
  constexpr char kHex[] = "0123456789abcdef";
  std::string password;
  for (unsigned char byte : random) {
    password += kHex[byte >> 4];
    password += kHex[byte & 0xF];
  }
  auto data = std::make_unique<crypt_data>();
  const char* hash = crypt_r(password.c_str(), salt, data.get());
  OPENSSL_cleanse(password.data(), password.size());
  if (hash == nullptr || !isBcrypt(hash))
    return fail(ErrorCode::internal,
                std::string("cannot make a bcrypt hash for unknown users: ") + std::strerror(errno));
  return std::string(hash);
}

std::string loggedUser(std::string_view user) {
  if (user.size() <= kLoggedUserBytes) return quotedText(user);
  return quotedText(user.substr(0, kLoggedUserBytes)) + "...";
}

}  // namespace

bool bcryptMatches(std::string_view password, const std::string& hash) {
  if (password.find('\0') != std::string_view::npos) return false;  // crypt would stop there
  auto data = std::make_unique<crypt_data>();
  const std::string text(password);
  const char* computed = crypt_r(text.c_str(), hash.c_str(), data.get());
  if (computed == nullptr || computed[0] == '*') return false;
  const std::string_view result(computed);
  return result.size() == hash.size() && CRYPTO_memcmp(result.data(), hash.data(), hash.size()) == 0;
}

Result<int> bcryptCost(std::string_view user, std::string_view hash) {
  if (!isBcrypt(hash))
    return fail(ErrorCode::invalidArgument, "basic_auth_users: the password hash of " + quotedText(user) +
                                                " is not a bcrypt hash ($2a$, $2b$ or $2y$, 60 characters)");
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < kMinBcryptCost)
    return fail(ErrorCode::invalidArgument, "basic_auth_users: the bcrypt cost of " + quotedText(user) +
                                                " is " + std::to_string(cost) + ", below bcrypt's least, " +
                                                std::to_string(kMinBcryptCost));
  if (cost > kMaxBcryptCost)
    return fail(ErrorCode::invalidArgument,
                "basic_auth_users: the bcrypt cost of " + quotedText(user) + " is " + std::to_string(cost) +
                    ", above " + std::to_string(kMaxBcryptCost) +
                    ": every check would take seconds of processor time (hash the password again at "
                    "cost 10 to 12, e.g. htpasswd -nBC 10)");
  return cost;
}

Result<std::shared_ptr<const BasicAuth>> BasicAuth::create(std::map<std::string, std::string> users,
                                                           BasicAuthLimits limits) {
  int highestCost = kMinBcryptCost;
  for (const auto& [user, hash] : users) {
    if (user.empty() || user.find(':') != std::string::npos)
      return fail(ErrorCode::invalidArgument,
                  "basic_auth_users: the user name \"" + user + "\" cannot be used");
    Result<int> cost = bcryptCost(user, hash);
    if (!cost) return std::unexpected(cost.error());
    highestCost = std::max(highestCost, *cost);
  }
  Result<std::string> decoy = makeDecoy(highestCost);
  if (!decoy) return std::unexpected(decoy.error());
  return std::shared_ptr<const BasicAuth>(new BasicAuth(std::move(users), std::move(*decoy), limits));
}

BasicAuth::BasicAuth(std::map<std::string, std::string> users, std::string decoy, BasicAuthLimits limits)
    : users_(std::move(users)),
      decoy_(std::move(decoy)),
      limits_(limits),
      key_(32, '\0'),
      slots_(limits.concurrentChecks) {
  (void)RAND_bytes(reinterpret_cast<unsigned char*>(key_.data()), static_cast<int>(key_.size()));
}

std::string BasicAuth::digest(std::string_view user, std::string_view password) const {
  std::string message;
  message.append(user).push_back('\0');
  message.append(password);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &size);
  OPENSSL_cleanse(message.data(), message.size());
  return std::string(reinterpret_cast<const char*>(out), size);
}

AuthCheck BasicAuth::check(std::string_view authorization, const std::function<bool()>& clientGone) const {
  if (authorization.empty()) return {AuthOutcome::noCredentials, {}};
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || !equalsIgnoreCase(authorization.substr(0, space), "Basic"))
    return {AuthOutcome::malformed, {}};
  std::optional<std::string> credentials = decodeBase64(trim(authorization.substr(space + 1), " "));
  if (!credentials) return {AuthOutcome::malformed, {}};
  Wiped wiped{*credentials};
  const std::size_t colon = credentials->find(':');
  if (colon == std::string::npos) return {AuthOutcome::malformed, {}};
  const std::string_view user = std::string_view(*credentials).substr(0, colon);
  const std::string_view password = std::string_view(*credentials).substr(colon + 1);

  const std::string key = digest(user, password);
  {
    std::lock_guard lock(mutex_);
    if (passed_.contains(key)) return {AuthOutcome::passed, std::string(user)};
  }
  auto listed = users_.find(std::string(user));
  bool matches;
  {
    std::optional<Slots::Held> turn = slots_.acquire(Deadline::after(limits_.slotWait, clientGone));
    if (!turn) return {AuthOutcome::busy, std::string(user)};
    matches = bcryptMatches(password, listed != users_.end() ? listed->second : decoy_);
  }
  if (!matches || listed == users_.end()) return {AuthOutcome::refused, std::string(user)};
  std::lock_guard lock(mutex_);
  if (passed_.size() >= kMaxRemembered) passed_.clear();
  passed_.insert(key);
  return {AuthOutcome::passed, std::string(user)};
}

Handler requireBasicAuth(Handler inner, std::shared_ptr<const BasicAuth> auth) {
  return requireBasicAuth(std::move(inner), [auth = std::move(auth)] { return auth; });
}

Handler requireBasicAuth(Handler inner, BasicAuthSource source) {
  auto failures = std::make_shared<RateLimitedLog>();
  return
      [inner = std::move(inner), source = std::move(source), failures](ResponseWriter& w, const Request& r) {
        const std::shared_ptr<const BasicAuth> auth = source();
        if (!auth) return inner(w, r);
        const AuthCheck checked = auth->check(r.header("Authorization"), r.clientGone);
        switch (checked.outcome) {
          case AuthOutcome::passed:
            return inner(w, r);
          case AuthOutcome::noCredentials:
            break;
          case AuthOutcome::malformed:
            failures->log("http: basic auth failed from " + r.remoteAddress +
                          ": the Authorization header holds no basic credentials");
            break;
          case AuthOutcome::refused:
            failures->log("http: basic auth failed from " + r.remoteAddress + " for user " +
                          loggedUser(checked.user));
            break;
          case AuthOutcome::busy:
            failures->log("http: basic auth not checked from " + r.remoteAddress + " for user " +
                          loggedUser(checked.user) + ": too many checks waiting");
            w.setHeader("Content-Type", "text/plain; charset=utf-8");
            w.setHeader("X-Content-Type-Options", "nosniff");
            w.setHeader("Retry-After", "1");
            w.writeHeader(503);
            w.write("Service Unavailable\n");
            return;
        }
        w.setHeader("Content-Type", "text/plain; charset=utf-8");
        w.setHeader("X-Content-Type-Options", "nosniff");
        w.setHeader("WWW-Authenticate", "Basic");
        w.writeHeader(401);
        w.write("Unauthorized\n");
      };
}

}  // namespace sfprom::http
