// The settings of the process, read once at start from the environment (seeded from .env) and
// handed to the parts that need them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/log.h"
#include "http/listen_address.h"
#include "http/server_state.h"
#include "salesforce/login_settings.h"

namespace sfprom::app {

// How sfprom logs into Salesforce (SALESFORCE_AUTH).
enum class AuthMethod { soap, clientCredentials, jwtBearer };

struct Settings {
  std::string port = "3000";
  // Whether SALESFORCE_* name an org for /metrics and /test: false only when the configuration
  // file probes orgs of its own and no credential is set.
  bool defaultOrg = true;
  // SFPROM_LISTEN_ADDRESS: the one address to listen at, in place of every interface at port.
  std::optional<http::ListenAddress> listenAddress;
  std::string metricsPath = "/metrics";  // always begins with "/"
  salesforce::LoginSettings login;
  AuthMethod auth = AuthMethod::soap;
  std::string clientToken;  // the connected app's consumer secret: sent by the client-credentials flow only
  std::string jwtKeyFile;   // PEM RSA private key signing the JWT-bearer assertion
  std::string jwtAudience = "https://login.salesforce.com";
  std::string configPath;     // the file of queries and metrics; empty: the built-in configuration
  bool selfMetrics = false;   // publish the exporter's own account of each collection
  bool testEndpoint = true;   // serve /test
  std::string webConfigPath;  // TLS and basic authentication of the endpoints; empty: plain HTTP
  // Scrapes within this time of the last Salesforce collection share it; 0: every scrape collects.
  std::chrono::milliseconds minInterval{0};
  // A share of the org's daily API limit beyond which no query goes out; none: no ceiling.
  std::optional<double> apiUsageCeiling;
  std::chrono::milliseconds scrapeTimeout{120'000};  // a scrape's time when the scraper names none
  http::ConnectionLimits connections;
};

// Loads .env (once for the process, whichever of these two comes first) and reads the log's format
// and level: SFPROM_LOG_FORMAT logfmt or json (unset or empty: the plain format), SFPROM_LOG_LEVEL
// debug, info, warn or error (unset or empty: info). Any other value is logged and ends the process
// with exit status 1. Read before the other settings, so that the log takes its form before their
// lines (and refusals) are written.
[[nodiscard]] LogSettings loadLogSettings();

// Loads .env (logging "No .env file to load" when that fails), reads the environment into the
// settings and validates the login method and the credentials it needs (all five for soap; client
// id and secret for client_credentials; client id, user and key file for jwt_bearer): an unknown
// method or a missing or placeholder credential is logged and ends the process with exit status 1.
// The password, the security token and the client secret may each come from a file instead
// (SALESFORCE_PWD_FILE, ...: secret_file.h); naming both the variable and its file, or a file
// that cannot be read, ends the process the same way, as does an unusable SFPROM_LISTEN_ADDRESS.
// Runs once, before anything else of the program reads the environment.
//
// probesOrgs, when given, is asked with SFPROM_CONFIG's value once .env is loaded, before the
// credentials are checked: when it answers true and none of the credential variables holds a value
// (SALESFORCE_CLIENT_ID, SALESFORCE_CLIENT_TOKEN, SALESFORCE_USER, SALESFORCE_PWD,
// SALESFORCE_SECURITY_TOKEN, their _FILE forms, SALESFORCE_JWT_KEY_FILE), there is no default org
// and nothing is refused for lack of them; with any of them set, they are checked as always.
[[nodiscard]] Settings loadSettings(
    const std::function<bool(const std::string& configPath)>& probesOrgs = {});

}  // namespace sfprom::app
