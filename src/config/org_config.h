// The orgs a configuration file names for probing (GET /probe?org=<name>): each with its own login
// and its choice of the file's metrics. Several orgs are served by one exporter this way, each
// scraped as a target of its own, by name; no URL or credential ever comes from the request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/limits_config.h"

namespace sfprom::config {

// How an org is logged into, as SALESFORCE_AUTH names it.
enum class OrgAuth { soap, clientCredentials, jwtBearer };

// Where one secret is read when the orgs are built: a file or an environment variable, never the
// configuration file itself, which is copied, shown and kept under version control.
struct SecretSource {
  enum class Kind { file, environment };
  Kind kind = Kind::file;
  std::string from;     // the file's path, or the variable's name
  std::string setting;  // the key that named it, e.g. "password_file"
  std::string place;    // "<file>:<line>:<column>" of its value, to place a failure to read it

  bool operator==(const SecretSource&) const = default;
};

struct OrgConfig {
  std::string name;   // [a-z0-9_-]{1,64}, unique in the file
  std::string place;  // "<file>:<line>:<column>" of the name
  std::string url;    // the org's login endpoint (its My Domain URL for the OAuth flows)
  OrgAuth auth = OrgAuth::soap;
  std::string clientId;  // required for the OAuth flows; optional with soap, sent as the client
  std::string user;      // soap and jwt_bearer
  std::optional<SecretSource> clientSecret;   // client_credentials
  std::optional<SecretSource> password;       // soap
  std::optional<SecretSource> securityToken;  // soap
  std::string jwtKeyFile;                     // jwt_bearer: PEM RSA private key
  std::string jwtKeyPlace;                    // "<file>:<line>:<column>" of jwt_key_file
  std::string jwtAudience = "https://login.salesforce.com";
  // Indexes into QueryConfig::metrics of the metrics probed, in the file's order; all by default.
  std::vector<std::size_t> metrics;
  // The org's limits: the file's top-level "limits" unless the org says otherwise.
  std::optional<LimitsConfig> limits;

  bool operator==(const OrgConfig&) const = default;
};

// Whether text can name an org: 1 to 64 of a-z, 0-9, "_" and "-".
[[nodiscard]] bool isValidOrgName(std::string_view text);

// "soap", "client_credentials", "jwt_bearer".
[[nodiscard]] std::string_view orgAuthName(OrgAuth auth);

}  // namespace sfprom::config
