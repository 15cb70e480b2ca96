#include "http/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <map>
#include <string>

#include "support/recording_writer.h"

namespace sfprom::http {
namespace {

// A bcrypt hash of password at cost, made by the system's crypt library.
std::string hashOf(const std::string& password, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, salt, sizeof salt),
            nullptr);
  crypt_data data{};
  const char* hash = crypt_r(password.c_str(), salt, &data);
  EXPECT_NE(hash, nullptr);
  return hash;
}

std::string basic(const std::string& credentials) {
  std::string out(4 * ((credentials.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(credentials.data()),
                  static_cast<int>(credentials.size()));
  return "Basic " + out;
}

// A 60-character hash of the given prefix, whatever its salt and digest.
std::string shaped(std::string_view prefix) {
  return std::string(prefix) + std::string(60 - prefix.size(), 'a');
}

TEST(BasicAuthTest, CostsOutsideFourToFourteenAreRefusedNamingUserAndCost) {
  const struct {
    std::string hash;
    int cost;           // when taken
    std::string error;  // when refused
  } cases[] = {
      {shaped("$2b$04$"), 4, ""},
      {shaped("$2a$10$"), 10, ""},
      {shaped("$2y$14$"), 14, ""},
      {shaped("$2b$15$"), 0,
       "basic_auth_users: the bcrypt cost of \"prom\" is 15, above 14: every check would take seconds of "
       "processor time (hash the password again at cost 10 to 12, e.g. htpasswd -nBC 10)"},
      {shaped("$2b$31$"), 0, "basic_auth_users: the bcrypt cost of \"prom\" is 31, above 14"},
      {shaped("$2b$03$"), 0, "basic_auth_users: the bcrypt cost of \"prom\" is 3, below bcrypt's least, 4"},
      {shaped("$2b$00$"), 0, "basic_auth_users: the bcrypt cost of \"prom\" is 0, below"},
      {shaped("$2b$1x$"), 0, "basic_auth_users: the password hash of \"prom\" is not a bcrypt hash"},
      {shaped("$2b$100$"), 0, "basic_auth_users: the password hash of \"prom\" is not a bcrypt hash"},
      {shaped("$2x$10$"), 0, "basic_auth_users: the password hash of \"prom\" is not a bcrypt hash"},
      {"$2b$10$short", 0, "basic_auth_users: the password hash of \"prom\" is not a bcrypt hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    Result<int> cost = bcryptCost("prom", c.hash);
    if (c.error.empty()) {
      ASSERT_TRUE(cost) << cost.error().message;
      EXPECT_EQ(*cost, c.cost);
    } else {
      ASSERT_FALSE(cost);
      EXPECT_TRUE(cost.error().message.starts_with(c.error)) << cost.error().message;
      // Loading the users refuses them with the same words, before any bcrypt runs.
      Result<std::shared_ptr<const BasicAuth>> auth =
          BasicAuth::create({{"ok", shaped("$2b$04$")}, {"prom", c.hash}});
      ASSERT_FALSE(auth);
      EXPECT_EQ(auth.error().message, cost.error().message);
    }
  }
  // A name that could not be sent in credentials, and control bytes in a refused user's name.
  EXPECT_FALSE(BasicAuth::create({{"a:b", shaped("$2b$04$")}}));
  Result<int> cost = bcryptCost("bob\nforged", shaped("$2b$15$"));
  ASSERT_FALSE(cost);
  EXPECT_TRUE(
      cost.error().message.starts_with("basic_auth_users: the bcrypt cost of \"bob\\nforged\" is 15"));
}

TEST(BasicAuthTest, UnknownUsersAreCheckedAtTheHighestListedCost) {
  const struct {
    std::map<std::string, std::string> users;
    std::string prefix;
  } cases[] = {
      {{{"a", hashOf("x", 4)}}, "$2b$04$"},
      {{{"a", hashOf("x", 4)}, {"b", hashOf("y", 6)}, {"c", hashOf("z", 5)}}, "$2b$06$"},
      {{{"a", shaped("$2y$05$")}}, "$2b$05$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    Result<std::shared_ptr<const BasicAuth>> auth = BasicAuth::create(c.users);
    ASSERT_TRUE(auth) << auth.error().message;
    const std::string& decoy = (*auth)->decoyHash();
    EXPECT_TRUE(decoy.starts_with(c.prefix)) << decoy;
    EXPECT_EQ(decoy.size(), 60u);
    // A hash the system checks (its salt and cost give back the same salt and cost), of no password
    // anyone knows, and made afresh at each load.
    crypt_data data{};
    const char* again = crypt_r("guess", decoy.c_str(), &data);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again).substr(0, 29), decoy.substr(0, 29));
    EXPECT_FALSE(bcryptMatches("", decoy));
    EXPECT_NE((*BasicAuth::create(c.users))->decoyHash(), decoy);
  }
}

TEST(BasicAuthTest, ChecksTellWhatTheyFound) {
  Result<std::shared_ptr<const BasicAuth>> auth =
      BasicAuth::create({{"prom", hashOf("s3cret pass", 4)}, {"other", hashOf("other", 4)}});
  ASSERT_TRUE(auth) << auth.error().message;
  const struct {
    std::string authorization;
    AuthOutcome outcome;
    std::string user;
  } cases[] = {
      {"", AuthOutcome::noCredentials, ""},
      {"Bearer s3cret", AuthOutcome::malformed, ""},
      {"Basic ???", AuthOutcome::malformed, ""},
      {basic("no colon"), AuthOutcome::malformed, ""},
      {basic("prom:s3cret"), AuthOutcome::refused, "prom"},
      {basic("prom:other"), AuthOutcome::refused, "prom"},
      {basic("nobody:s3cret pass"), AuthOutcome::refused, "nobody"},
      {basic("prom:s3cret pass"), AuthOutcome::passed, "prom"},
      {basic("prom:s3cret pass"), AuthOutcome::passed, "prom"},  // remembered
      {"basic " + basic("other:other").substr(6), AuthOutcome::passed, "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    AuthCheck checked = (*auth)->check(c.authorization);
    EXPECT_EQ(checked.outcome, c.outcome);
    EXPECT_EQ(checked.user, c.user);
  }
}

TEST(BasicAuthTest, ACheckThatGetsNoTurnIsNotMade) {
  // No turn ever comes: a check waits out its time, or stops waiting once its client has gone.
  const std::string hash = hashOf("s3cret pass", 4);
  Result<std::shared_ptr<const BasicAuth>> waitsNot =
      BasicAuth::create({{"prom", hash}}, {.concurrentChecks = 0, .slotWait = std::chrono::milliseconds(0)});
  ASSERT_TRUE(waitsNot);
  EXPECT_EQ((*waitsNot)->check(basic("prom:s3cret pass")).outcome, AuthOutcome::busy);
  EXPECT_EQ((*waitsNot)->check(basic("nobody:x")).user, "nobody");

  Result<std::shared_ptr<const BasicAuth>> waitsLong =
      BasicAuth::create({{"prom", hash}}, {.concurrentChecks = 0, .slotWait = std::chrono::hours(1)});
  ASSERT_TRUE(waitsLong);
  std::atomic<int> asked{0};
  EXPECT_EQ((*waitsLong)->check(basic("prom:s3cret pass"), [&] { return ++asked > 0; }).outcome,
            AuthOutcome::busy);
  EXPECT_GT(asked.load(), 0);
}

TEST(BasicAuthTest, TheHandlerAnswersEachOutcome) {
  Result<std::shared_ptr<const BasicAuth>> auth = BasicAuth::create({{"prom", hashOf("s3cret pass", 4)}});
  Result<std::shared_ptr<const BasicAuth>> busy =
      BasicAuth::create({{"prom", hashOf("s3cret pass", 4)}},
                        {.concurrentChecks = 0, .slotWait = std::chrono::milliseconds(0)});
  ASSERT_TRUE(auth && busy);
  auto inner = [](ResponseWriter& w, const Request&) { w.write("inside"); };
  const struct {
    std::shared_ptr<const BasicAuth> auth;
    std::string authorization;
    int status;
    std::string body, wwwAuthenticate;
  } cases[] = {
      {*auth, basic("prom:s3cret pass"), 200, "inside", ""},
      {*auth, "", 401, "Unauthorized\n", "Basic"},
      {*auth, basic("prom:wrong"), 401, "Unauthorized\n", "Basic"},
      {*auth, "Digest x", 401, "Unauthorized\n", "Basic"},
      {*busy, basic("prom:s3cret pass"), 503, "Service Unavailable\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization);
    Handler handler = requireBasicAuth(inner, c.auth);
    Request r = testing::requestFor("GET", "/metrics");
    r.remoteAddress = "127.0.0.1:1";
    if (!c.authorization.empty()) r.headers.emplace_back("Authorization", c.authorization);
    testing::RecordingWriter w;
    handler(w, r);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.body, c.body);
    EXPECT_EQ(w.header("WWW-Authenticate").value_or(""), c.wwwAuthenticate);
  }
}

}  // namespace
}  // namespace sfprom::http
