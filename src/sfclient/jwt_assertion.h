// The signed assertion of the OAuth 2.0 JWT bearer login: a compact JWS (RS256) of the connected
// app's consumer key, the user name, the audience and an expiry, made with the app's private key.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::sfclient {

// An RSA private key, loaded once at start and used to sign assertions from any thread: signing
// only reads the key. Movable, not copyable; a moved-from key signs nothing (internal error).
class RsaSigningKey {
 public:
  // PEM text holding an unencrypted private key, as "PRIVATE KEY" (PKCS#8) or "RSA PRIVATE KEY"
  // (PKCS#1); blocks of other kinds before it are skipped. Fails (invalid argument) with
  // "not a PEM private key" when the text holds none, "an encrypted private key" when it is
  // protected by a passphrase (no passphrase is ever asked for), or "not an RSA private key (<type>)"
  // when it is a key of another algorithm (type as OpenSSL names it: "EC", "ED25519", "RSA-PSS").
  // No message holds any part of the text.
  static Result<RsaSigningKey> fromPem(std::string_view pem);

  // fromPem over the content of the file at path, which may hold at most 1 MiB. Every message
  // begins with the path: "<path>: cannot read: <reason>" (with readWholeFile's code), or
  // "<path>: " followed by fromPem's message.
  static Result<RsaSigningKey> fromPemFile(const std::filesystem::path& path);

  RsaSigningKey(RsaSigningKey&&) noexcept = default;
  RsaSigningKey& operator=(RsaSigningKey&&) noexcept = default;
  RsaSigningKey(const RsaSigningKey&) = delete;
  RsaSigningKey& operator=(const RsaSigningKey&) = delete;
  ~RsaSigningKey() = default;

  // The RSASSA-PKCS1-v1_5 signature with SHA-256 of data: the raw bytes, as long as the modulus.
  // Fails (internal) only when OpenSSL does.
  [[nodiscard]] Result<std::string> signSha256(std::string_view data) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;

  explicit RsaSigningKey(KeyPointer key) : key_(std::move(key)) {}

  KeyPointer key_;
};

struct JwtClaims {
  std::string issuer;         // iss: the connected app's consumer key
  std::string subject;        // sub: the user name
  std::string audience;       // aud: the login server, e.g. https://login.salesforce.com
  std::int64_t expiresAt{0};  // exp: seconds since the epoch
};

// bytes in base64url without padding (RFC 7515 section 2): "-" and "_" for the digit values 62
// and 63, no "=".
[[nodiscard]] std::string base64Url(std::string_view bytes);

// header "." claims "." signature, each part base64url, the signature key.signSha256 of the
// first two parts with their dot. The header is exactly {"alg":"RS256"} and the claims exactly
// {"iss":...,"sub":...,"aud":...,"exp":N} in that order, without white space, so the same claims
// always give the same bytes to sign. In the strings '"' and '\' are escaped with a backslash and
// control characters below U+0020 as \u00xx (lowercase hex); every other character, non-ASCII
// UTF-8 included, is kept as it is. Fails (invalid argument) when a claim is not well-formed
// UTF-8, naming the claim but not its value, and as signSha256 fails.
[[nodiscard]] Result<std::string> jwtBearerAssertion(const RsaSigningKey& key, const JwtClaims& claims);

}  // namespace sfprom::sfclient
