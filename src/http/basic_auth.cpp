#include "http/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace sfprom::http {

namespace {

// A bcrypt hash checked when the user is not listed, so that a miss costs what a hit costs.
constexpr const char* kDecoyHash = "$2b$10$y4PMN60HiKvgxsuWSeCEBuI3rpvgdv/evSRlwXnBoqq/E3DSJh1ZK";

// At most this many successful checks are remembered; passwords differing only beyond bcrypt's 72
// bytes could otherwise fill memory.
constexpr std::size_t kMaxRemembered = 1024;

bool isBcrypt(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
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

Result<std::shared_ptr<const BasicAuth>> BasicAuth::create(std::map<std::string, std::string> users) {
  for (const auto& [user, hash] : users) {
    if (user.empty() || user.find(':') != std::string::npos)
      return fail(ErrorCode::invalidArgument,
                  "basic_auth_users: the user name \"" + user + "\" cannot be used");
    if (!isBcrypt(hash))
      return fail(ErrorCode::invalidArgument,
                  "basic_auth_users: the password hash of \"" + user +
                      "\" is not a bcrypt hash ($2a$, $2b$ or $2y$, 60 characters)");
  }
  return std::shared_ptr<const BasicAuth>(new BasicAuth(std::move(users)));
}

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)), key_(32, '\0') {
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

bool BasicAuth::allows(std::string_view authorization) const {
  const std::size_t space = authorization.find(' ');
  if (space == std::string_view::npos || !equalsIgnoreCase(authorization.substr(0, space), "Basic"))
    return false;
  std::optional<std::string> credentials = decodeBase64(trim(authorization.substr(space + 1), " "));
  if (!credentials) return false;
  const std::size_t colon = credentials->find(':');
  if (colon == std::string::npos) return false;
  const std::string_view user = std::string_view(*credentials).substr(0, colon);
  const std::string_view password = std::string_view(*credentials).substr(colon + 1);

  const std::string key = digest(user, password);
  {
    std::lock_guard lock(mutex_);
    if (passed_.contains(key)) return true;
  }
  auto listed = users_.find(std::string(user));
  const bool matches = bcryptMatches(password, listed != users_.end() ? listed->second : kDecoyHash);
  OPENSSL_cleanse(credentials->data(), credentials->size());
  if (!matches || listed == users_.end()) return false;
  std::lock_guard lock(mutex_);
  if (passed_.size() >= kMaxRemembered) passed_.clear();
  passed_.insert(key);
  return true;
}

Handler requireBasicAuth(Handler inner, std::shared_ptr<const BasicAuth> auth) {
  return [inner = std::move(inner), auth = std::move(auth)](ResponseWriter& w, const Request& r) {
    if (auth->allows(r.header("Authorization"))) return inner(w, r);
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.setHeader("WWW-Authenticate", "Basic");
    w.writeHeader(401);
    w.write("Unauthorized\n");
  };
}

}  // namespace sfprom::http
