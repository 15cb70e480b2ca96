#include "sfclient/jwt_assertion.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "base/file.h"
#include "base/utf8.h"

namespace sfprom::sfclient {

namespace {

constexpr std::size_t kMaxKeyFileBytes = 1 << 20;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Stands in for the terminal prompt OpenSSL would otherwise show for an encrypted key: the key is
// read unattended, so it is refused, and the flag tells that refusal apart from text without a key.
int refusePassphrase(char* /*buffer*/, int /*size*/, int /*writing*/, void* asked) {
  *static_cast<bool*>(asked) = true;
  return -1;
}

// OpenSSL's queue is per thread and outlives the call; a stale entry would be blamed on whatever
// this thread does with OpenSSL next (the HTTP client's TLS included).
template <class T>
T dropOpenSslErrors(T result) {
  ERR_clear_error();
  return result;
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void RsaSigningKey::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<RsaSigningKey> RsaSigningKey::fromPem(std::string_view pem) {
  if (pem.size() > INT_MAX) return fail(ErrorCode::invalidArgument, "not a PEM private key");
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return dropOpenSslErrors(fail(ErrorCode::resourceExhausted, "out of memory reading a key"));

  bool passphraseAsked = false;
  KeyPointer key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, &passphraseAsked));
  if (!key) {
    return dropOpenSslErrors(fail(ErrorCode::invalidArgument,
                                  passphraseAsked ? "an encrypted private key" : "not a PEM private key"));
  }
  ERR_clear_error();
  if (EVP_PKEY_is_a(key.get(), "RSA") != 1) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return fail(ErrorCode::invalidArgument,
                std::string("not an RSA private key (") + (type ? type : "unknown") + ")");
  }
  return RsaSigningKey(std::move(key));
}

Result<RsaSigningKey> RsaSigningKey::fromPemFile(const std::filesystem::path& path) {
  Result<std::string> pem = readWholeFile(path, kMaxKeyFileBytes);
  if (!pem) {
    // readWholeFile names the operation and the path before its reason; the path leads here.
    std::string reason = pem.error().message;
    std::string prefix = path.string() + ": ";
    if (std::size_t at = reason.find(prefix); at != std::string::npos) reason.erase(0, at + prefix.size());
    return fail(pem.error().code, path.string() + ": cannot read: " + reason);
  }
  Result<RsaSigningKey> key = fromPem(*pem);
  if (!key) return fail(key.error().code, path.string() + ": " + key.error().message);
  return key;
}

Result<std::string> RsaSigningKey::signSha256(std::string_view data) const {
  if (!key_) return fail(ErrorCode::internal, "signing with a key that was moved away");
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  // RSA keys sign with PKCS#1 v1.5 padding unless told otherwise, which is what RS256 is.
  std::size_t size = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, nullptr, 0) != 1) {
    return dropOpenSslErrors(fail(ErrorCode::internal, "cannot start an RSA SHA-256 signature"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return dropOpenSslErrors(fail(ErrorCode::internal, "RSA SHA-256 signature failed"));
  }
  signature.resize(size);
  return signature;
}

std::string base64Url(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto byteAt = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = byteAt(i) << 16 | byteAt(i + 1) << 8 | byteAt(i + 2);
    out += kDigits[group >> 18 & 0x3f];
    out += kDigits[group >> 12 & 0x3f];
    out += kDigits[group >> 6 & 0x3f];
    out += kDigits[group & 0x3f];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t group = byteAt(i) << 16 | (rest == 2 ? byteAt(i + 1) << 8 : 0);
    out += kDigits[group >> 18 & 0x3f];
    out += kDigits[group >> 12 & 0x3f];
    if (rest == 2) out += kDigits[group >> 6 & 0x3f];
  }
  return out;
}

Result<std::string> jwtBearerAssertion(const RsaSigningKey& key, const JwtClaims& claims) {
  const std::pair<const char*, const std::string*> strings[] = {
      {"iss", &claims.issuer}, {"sub", &claims.subject}, {"aud", &claims.audience}};
  std::string json = "{";
  for (const auto& [name, value] : strings) {
    // A JSON text must be UTF-8; ill-formed bytes would make an assertion the server cannot read.
    if (!isValidUtf8(*value))
      return fail(ErrorCode::invalidArgument, std::string("JWT claim ") + name + " is not well-formed UTF-8");
    appendJsonString(json, name);
    json += ':';
    appendJsonString(json, *value);
    json += ',';
  }
  json += "\"exp\":" + std::to_string(claims.expiresAt) + "}";

  std::string assertion = base64Url(R"({"alg":"RS256"})") + "." + base64Url(json);
  Result<std::string> signature = key.signSha256(assertion);
  if (!signature) return std::unexpected(signature.error());
  return assertion + "." + base64Url(*signature);
}

}  // namespace sfprom::sfclient
