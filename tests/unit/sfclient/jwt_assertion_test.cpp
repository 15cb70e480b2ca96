#include "sfclient/jwt_assertion.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sfprom::sfclient {
namespace {

using testing::TempDir;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, KeyFree>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// One key for every test: making a 2048-bit key takes a noticeable part of a second.
EVP_PKEY* rsaKey() {
  static KeyPointer key(EVP_RSA_gen(2048));
  return key.get();
}

std::string written(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get()) != 1) return "";
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pkcs8Pem(EVP_PKEY* key) {
  return written(
      [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

std::string pkcs1Pem(EVP_PKEY* key) {
  return written([&](BIO* bio) {
    return PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

std::string publicPem(EVP_PKEY* key) {
  return written([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key); });
}

KeyPointer publicHalf() {
  std::string pem = publicPem(rsaKey());
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return KeyPointer(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

bool verifies(EVP_PKEY* publicKey, std::string_view data, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  return EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

// The inverse of base64Url, strict enough for the tests: "?" marks a digit outside the alphabet.
std::string fromBase64Url(std::string_view text) {
  static constexpr std::string_view kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    std::size_t digit = kDigits.find(c);
    if (digit == std::string_view::npos) return "?";
    bits = bits << 6 | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xff);
    }
  }
  return bytes;
}

std::vector<std::string> splitAtDots(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

TEST(JwtAssertionTest, Base64UrlHasTheUrlAlphabetAndNoPadding) {
  const struct {
    std::string bytes, expected;
  } cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA"},
      {"\xfb\xff", "-_8"},
      {"\xfb\xef\xbe", "----"},
      {"\xff\xff\xff", "____"},
      {R"({"alg":"RS256"})", "eyJhbGciOiJSUzI1NiJ9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(base64Url(c.bytes), c.expected);
    EXPECT_EQ(fromBase64Url(c.expected), c.bytes);
  }
}

TEST(JwtAssertionTest, SignsTheExactClaimsWithTheKey) {
  ASSERT_NE(rsaKey(), nullptr);
  Result<RsaSigningKey> key = RsaSigningKey::fromPem(pkcs8Pem(rsaKey()));
  ASSERT_TRUE(key) << key.error().message;
  const JwtClaims claims{"3MVG9\"consumer\\key", "rené\n@example.com", "https://login.salesforce.com\x1f",
                         1700000180};

  Result<std::string> assertion = jwtBearerAssertion(*key, claims);
  ASSERT_TRUE(assertion) << assertion.error().message;
  std::vector<std::string> parts = splitAtDots(*assertion);
  ASSERT_EQ(parts.size(), 3u) << *assertion;
  EXPECT_EQ(fromBase64Url(parts[0]), R"({"alg":"RS256"})");
  EXPECT_EQ(fromBase64Url(parts[1]), R"({"iss":"3MVG9\"consumer\\key","sub":"rené\u000a@example.com",)"
                                     R"("aud":"https://login.salesforce.com\u001f","exp":1700000180})");

  KeyPointer publicKey = publicHalf();
  ASSERT_NE(publicKey, nullptr);
  std::string signature = fromBase64Url(parts[2]);
  EXPECT_EQ(signature.size(), 256u);
  std::string signingInput = parts[0] + "." + parts[1];
  EXPECT_TRUE(verifies(publicKey.get(), signingInput, signature));
  std::string changed = signingInput;
  changed[parts[0].size() + 8] ^= 1;
  EXPECT_FALSE(verifies(publicKey.get(), changed, signature));

  // PKCS#1 v1.5 signatures are deterministic, so the same claims give the same assertion.
  EXPECT_EQ(jwtBearerAssertion(*key, claims), assertion);
}

TEST(JwtAssertionTest, RefusesAClaimThatIsNotUtf8) {
  Result<RsaSigningKey> key = RsaSigningKey::fromPem(pkcs8Pem(rsaKey()));
  ASSERT_TRUE(key) << key.error().message;
  Result<std::string> assertion = jwtBearerAssertion(*key, {"app", "bad\xc3(", "https://a", 1});
  ASSERT_FALSE(assertion);
  EXPECT_EQ(assertion.error(), (Error{ErrorCode::invalidArgument, "JWT claim sub is not well-formed UTF-8"}));
}

TEST(RsaSigningKeyTest, ReadsPkcs1AndPkcs8FromTextAndFile) {
  ASSERT_NE(rsaKey(), nullptr);
  KeyPointer publicKey = publicHalf();
  ASSERT_NE(publicKey, nullptr);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const struct {
    std::string name, pem;
  } cases[] = {
      {"pkcs8", pkcs8Pem(rsaKey())},
      {"pkcs1", pkcs1Pem(rsaKey())},
      {"public block first", publicPem(rsaKey()) + pkcs1Pem(rsaKey())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<RsaSigningKey> keys[] = {RsaSigningKey::fromPem(c.pem),
                                          RsaSigningKey::fromPemFile(dir.write("key.pem", c.pem))};
    for (const Result<RsaSigningKey>& key : keys) {
      ASSERT_TRUE(key) << key.error().message;
      Result<std::string> signature = key->signSha256("data");
      ASSERT_TRUE(signature) << signature.error().message;
      EXPECT_TRUE(verifies(publicKey.get(), "data", *signature));
    }
  }
}

TEST(RsaSigningKeyTest, RefusesTextWithoutAnUnencryptedRsaPrivateKey) {
  ASSERT_NE(rsaKey(), nullptr);
  KeyPointer ecKey(EVP_EC_gen("P-256"));
  ASSERT_NE(ecKey, nullptr);
  std::string pkcs8 = pkcs8Pem(rsaKey());
  const struct {
    std::string name, pem, message;
  } cases[] = {
      {"empty", "", "not a PEM private key"},
      {"garbage", "garbage\n\x01\xff", "not a PEM private key"},
      {"a public key", publicPem(rsaKey()), "not a PEM private key"},
      {"cut short", pkcs8.substr(0, pkcs8.size() / 2), "not a PEM private key"},
      {"an EC key", pkcs8Pem(ecKey.get()), "not an RSA private key (EC)"},
      {"an EC key in its own format", pkcs1Pem(ecKey.get()), "not an RSA private key (EC)"},
      {"encrypted PKCS#8", written([&](BIO* bio) {
         return PEM_write_bio_PrivateKey(bio, rsaKey(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>("secret"));
       }),
       "an encrypted private key"},
      {"encrypted PKCS#1", written([&](BIO* bio) {
         return PEM_write_bio_PrivateKey_traditional(bio, rsaKey(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                                     const_cast<char*>("secret"));
       }),
       "an encrypted private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RsaSigningKey> key = RsaSigningKey::fromPem(c.pem);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), (Error{ErrorCode::invalidArgument, c.message}));
  }
}

TEST(RsaSigningKeyTest, FileMessagesBeginWithThePath) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  KeyPointer ecKey(EVP_EC_gen("P-256"));
  ASSERT_NE(ecKey, nullptr);
  const std::string missing = (dir.path() / "missing.pem").string();
  const std::string garbage = dir.write("garbage.pem", "garbage").string();
  const std::string ec = dir.write("ec.pem", pkcs8Pem(ecKey.get())).string();
  const std::string large = dir.write("large.pem", std::string((1 << 20) + 1, 'x')).string();
  const struct {
    std::string path;
    Error expected;
  } cases[] = {
      {missing, {ErrorCode::invalidArgument, missing + ": cannot read: No such file or directory"}},
      {dir.path().string(),
       {ErrorCode::invalidArgument, dir.path().string() + ": cannot read: Is a directory"}},
      {large, {ErrorCode::resourceExhausted, large + ": cannot read: larger than 1048576 bytes"}},
      {garbage, {ErrorCode::invalidArgument, garbage + ": not a PEM private key"}},
      {ec, {ErrorCode::invalidArgument, ec + ": not an RSA private key (EC)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<RsaSigningKey> key = RsaSigningKey::fromPemFile(c.path);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.expected);
  }
}

TEST(RsaSigningKeyTest, AMovedFromKeySignsNothing) {
  Result<RsaSigningKey> key = RsaSigningKey::fromPem(pkcs8Pem(rsaKey()));
  ASSERT_TRUE(key) << key.error().message;
  RsaSigningKey moved = std::move(*key);
  EXPECT_TRUE(moved.signSha256("data"));
  Result<std::string> signature = key->signSha256("data");  // NOLINT(bugprone-use-after-move)
  ASSERT_FALSE(signature);
  EXPECT_EQ(signature.error().code, ErrorCode::internal);
}

}  // namespace
}  // namespace sfprom::sfclient
