#include "app/settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "app/secret_file.h"
#include "base/log.h"
#include "base/quote.h"
#include "envfile/env_file.h"

namespace sfprom::app {

namespace {

// An unset variable reads as empty.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The variable's value, or fallback when it is unset or empty.
std::string optional(const char* name, std::string fallback) {
  std::string value = env(name);
  return value.empty() ? fallback : value;
}

[[noreturn]] void refuse(const std::string& value, const char* name) {
  logRecord(LogLevel::error, logText(value, std::string(": Bad ") + name));
  logFatal(
      "Les paramètres d'environnements ne sont pas définis. Vérifiez que votre fichier '.env' soit "
      "bien présent et correspond aux valeurs attendu du 'env.example'");
}

// The variable's value; one still empty or holding the placeholder of env.example ends the process.
std::string required(const char* name, std::string_view placeholder) {
  std::string value = env(name);
  if (value.empty() || value == placeholder) refuse(value, name);
  return value;
}

// A credential from the environment (name) or from a file (name + "_FILE"), never both: a file
// that cannot be read ends the process with one line naming the variable and the file, never a byte
// of its content; an empty or placeholder secret is refused as required() refuses it, under the
// name of the variable that gave it.
std::string requiredSecret(const char* name, std::string_view placeholder) {
  const std::string fileName = std::string(name) + "_FILE";
  const std::string path = env(fileName.c_str());
  if (path.empty()) return required(name, placeholder);
  if (!env(name).empty()) logFatal(name, "and", fileName, "are both set: set only one of them");
  Result<std::string> secret = readSecretFile(path);
  if (!secret) logFatal(fileName + ":", secret.error());
  if (secret->empty() || *secret == placeholder) refuse(*secret, fileName.c_str());
  return std::move(*secret);
}

// Where to listen instead of every interface at PORT, when SFPROM_LISTEN_ADDRESS is set and not
// empty; a value that cannot be one ends the process with one line naming the variable.
std::optional<http::ListenAddress> listenAddress() {
  std::string value = env("SFPROM_LISTEN_ADDRESS");
  if (value.empty()) return std::nullopt;
  Result<http::ListenAddress> address = http::parseListenAddress(value);
  if (!address) logFatal("SFPROM_LISTEN_ADDRESS", quotedText(value) + ":", address.error());
  return std::move(*address);
}

// A positive number of seconds, or the fallback when unset or empty.
std::chrono::milliseconds seconds(const char* name, std::chrono::milliseconds fallback) {
  std::string value = env(name);
  if (value.empty()) return fallback;
  double number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || !(number > 0) || number > 1e9)
    refuse(value, name);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(number * 1000)));
}

// A share in (0, 1], or none when unset or empty.
std::optional<double> share(const char* name) {
  std::string value = env(name);
  if (value.empty()) return std::nullopt;
  double number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || !(number > 0) || number > 1)
    refuse(value, name);
  return number;
}

// A number of seconds from 0 on, or 0 when unset or empty.
std::chrono::milliseconds interval(const char* name) {
  std::string value = env(name);
  if (value.empty()) return {};
  double number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || !(number >= 0) || number > 1e9)
    refuse(value, name);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(number * 1000)));
}

// A whole number from 1 on, or the fallback when unset or empty.
std::size_t count(const char* name, std::size_t fallback, std::size_t most = 1'000'000) {
  std::string value = env(name);
  if (value.empty()) return fallback;
  std::size_t number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (ec != std::errc() || end != value.data() + value.size() || number == 0 || number > most)
    refuse(value, name);
  return number;
}

// One of the words allowed, or the first of them when unset or empty.
std::string choice(const char* name, std::initializer_list<std::string_view> allowed) {
  std::string value = env(name);
  if (value.empty()) return std::string(*allowed.begin());
  for (std::string_view word : allowed)
    if (value == word) return value;
  refuse(value, name);
}

// .env is read once, by whichever of the log's settings and the others asks first.
bool envFileLoaded() {
  static const bool loaded = envfile::loadEnvFile().has_value();
  return loaded;
}

template <class Word>
Word word(const char* name, std::initializer_list<std::pair<std::string_view, Word>> words, Word fallback) {
  std::string value = env(name);
  if (value.empty()) return fallback;
  for (const auto& [text, meaning] : words)
    if (value == text) return meaning;
  refuse(value, name);
}

AuthMethod authMethod() {
  std::string value = env("SALESFORCE_AUTH");
  if (value.empty() || value == "soap") return AuthMethod::soap;
  if (value == "client_credentials") return AuthMethod::clientCredentials;
  if (value == "jwt_bearer") return AuthMethod::jwtBearer;
  refuse(value, "SALESFORCE_AUTH");
}

// Whether any variable that gives the default org a credential holds a value.
bool anyCredentialSet() {
  for (const char* name :
       {"SALESFORCE_CLIENT_ID", "SALESFORCE_CLIENT_TOKEN", "SALESFORCE_CLIENT_TOKEN_FILE", "SALESFORCE_USER",
        "SALESFORCE_PWD", "SALESFORCE_PWD_FILE", "SALESFORCE_SECURITY_TOKEN",
        "SALESFORCE_SECURITY_TOKEN_FILE", "SALESFORCE_JWT_KEY_FILE"})
    if (!env(name).empty()) return true;
  return false;
}

}  // namespace

LogSettings loadLogSettings() {
  (void)envFileLoaded();
  LogSettings log;
  log.format =
      word("SFPROM_LOG_FORMAT", {{"logfmt", LogFormat::logfmt}, {"json", LogFormat::json}}, log.format);
  log.level = word("SFPROM_LOG_LEVEL",
                   {{"debug", LogLevel::debug},
                    {"info", LogLevel::info},
                    {"warn", LogLevel::warn},
                    {"error", LogLevel::error}},
                   log.level);
  return log;
}

Settings loadSettings(const std::function<bool(const std::string& configPath)>& probesOrgs) {
  if (!envFileLoaded()) logLine("No .env file to load");

  Settings s;
  s.configPath = env("SFPROM_CONFIG");
  s.defaultOrg = !probesOrgs || anyCredentialSet() || !probesOrgs(s.configPath);
  s.port = optional("PORT", "3000");
  s.listenAddress = listenAddress();
  std::string metricsPath = optional("METRICS_PATH", "metrics");
  s.login.url = optional("SALESFORCE_URL", "https://login.salesforce.com");
  s.login.apiVersion = optional("SALESFORCE_API_VERSION", "51.0");
  s.auth = authMethod();
  const bool soap = s.auth == AuthMethod::soap, jwt = s.auth == AuthMethod::jwtBearer;
  if (s.defaultOrg) {
    s.login.clientId = required("SALESFORCE_CLIENT_ID", "default-client-id");
    if (!jwt) s.clientToken = requiredSecret("SALESFORCE_CLIENT_TOKEN", "unset-app-credential");
    if (soap || jwt) s.login.user = required("SALESFORCE_USER", "default-username");
    if (soap) s.login.password = requiredSecret("SALESFORCE_PWD", "placeholder-pswd");
    if (soap) s.login.securityToken = requiredSecret("SALESFORCE_SECURITY_TOKEN", "placeholder-hidden-key");
    if (jwt) s.jwtKeyFile = required("SALESFORCE_JWT_KEY_FILE", "");
  }
  s.jwtAudience = optional("SALESFORCE_JWT_AUDIENCE", s.jwtAudience);
  s.login.exitOnRefusal = choice("SFPROM_ON_LOGIN_FAILURE", {"exit", "continue"}) == "exit";
  // A structured log's records carry why a login was refused; the plain lines never said it.
  s.login.readsRefusals = !env("SFPROM_LOG_FORMAT").empty();
  s.scrapeTimeout = seconds("SFPROM_SCRAPE_TIMEOUT", s.scrapeTimeout);
  s.connections.readHeader = seconds("SFPROM_READ_HEADER_TIMEOUT", s.connections.readHeader);
  s.connections.maxConnections = count("SFPROM_MAX_CONNECTIONS", s.connections.maxConnections);
  s.login.maxAnswerBytes = count("SFPROM_MAX_ANSWER_BYTES", s.login.maxAnswerBytes, std::size_t{1} << 40);
  s.selfMetrics = choice("SFPROM_SELF_METRICS", {"false", "true"}) == "true";
  s.minInterval = interval("SFPROM_MIN_INTERVAL");
  s.apiUsageCeiling = share("SFPROM_API_USAGE_CEILING");
  s.webConfigPath = env("SFPROM_WEB_CONFIG");
  s.testEndpoint = choice("SFPROM_TEST_ENDPOINT", {"true", "false"}) == "true";
  // A path given with its own leading slash keeps it: a second one would make it unreachable.
  s.metricsPath = metricsPath.starts_with('/') ? metricsPath : "/" + metricsPath;
  return s;
}

}  // namespace sfprom::app
