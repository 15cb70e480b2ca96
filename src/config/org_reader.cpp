#include "config/org_reader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include "config/yaml_document.h"
#include "config/yaml_fields.h"

namespace sfprom::config {

namespace {

constexpr std::string_view kOrgKeys =
    "name, url, auth, client_id, user, client_secret_file, client_secret_env, password_file, password_env, "
    "security_token_file, security_token_env, jwt_key_file, jwt_audience, metrics, limits";

// The secrets an org may need, by the stem of their keys.
constexpr std::array<std::string_view, 3> kSecrets{"client_secret", "password", "security_token"};

std::optional<OrgAuth> authOf(std::string_view text) {
  if (text == "soap") return OrgAuth::soap;
  if (text == "client_credentials") return OrgAuth::clientCredentials;
  if (text == "jwt_bearer") return OrgAuth::jwtBearer;
  return std::nullopt;
}

// Which settings each login method takes.
struct Needs {
  bool clientId = false, clientIdAllowed = false, user = false, clientSecret = false, password = false,
       jwt = false;
};

Needs needsOf(OrgAuth auth) {
  switch (auth) {
    case OrgAuth::clientCredentials:
      return {.clientId = true, .clientIdAllowed = true, .clientSecret = true};
    case OrgAuth::jwtBearer:
      return {.clientId = true, .clientIdAllowed = true, .user = true, .jwt = true};
    case OrgAuth::soap:
      break;
  }
  return {.clientIdAllowed = true, .user = true, .password = true};
}

class OrgReader {
 public:
  OrgReader(const QueryConfig& config, std::string_view fileName) : config_(config), fileName_(fileName) {}

  OrgConfig read(const YAML::Node& node) {
    if (!node.IsMap()) refuseNode(node, "an org must be a mapping of name, url, auth and its credentials");
    OrgConfig org;
    org.limits = config_.limits;
    std::unordered_map<std::string, YAML::Node> keyNodes;  // key -> its node, to place later refusals
    for (const auto& entry : node) {
      std::string key = yamlKey(entry.first);
      const YAML::Node& value = entry.second;
      keyNodes.insert_or_assign(key, entry.first);
      if (key == "name") {
        org.name = yamlText(value, key);
        if (!isValidOrgName(org.name))
          refuseNode(value, inQuotes(org.name) + " is not a valid org name (1 to 64 of a-z, 0-9, _ and -)");
        org.place = yamlPosition(fileName_, value.Mark());
      } else if (key == "url") {
        org.url = yamlNonEmptyText(value, key);
        if (!org.url.starts_with("https://") && !org.url.starts_with("http://"))
          refuseNode(value, "\"url\" must begin with https:// (or http://)");
      } else if (key == "auth") {
        std::string auth = yamlText(value, key);
        std::optional<OrgAuth> known = authOf(auth);
        if (!known)
          refuseNode(value, "unknown auth " + inQuotes(auth) + " (soap, client_credentials or jwt_bearer)");
        org.auth = *known;
      } else if (key == "client_id") {
        org.clientId = yamlNonEmptyText(value, key);
      } else if (key == "user") {
        org.user = yamlNonEmptyText(value, key);
      } else if (key == "jwt_key_file") {
        org.jwtKeyFile = yamlNonEmptyText(value, key);
        org.jwtKeyPlace = yamlPosition(fileName_, value.Mark());
      } else if (key == "jwt_audience") {
        org.jwtAudience = yamlNonEmptyText(value, key);
      } else if (key == "metrics") {
        org.metrics = metricsOf(value);
      } else if (key == "limits") {
        org.limits = limitsOf(value);
      } else if (std::optional<SecretSource> secret = secretOf(entry.first, value)) {
        std::optional<SecretSource>& slot = secretSlot(org, *secret);
        if (slot) refuseNode(entry.first, "set only one of " + slot->setting + " and " + secret->setting);
        slot = std::move(*secret);
      } else {
        refuseNode(entry.first,
                   "unknown key " + inQuotes(key) + " (an org has " + std::string(kOrgKeys) + ")");
      }
    }
    if (org.name.empty()) refuseNode(node, "an org without \"name\"");
    if (org.url.empty()) refuseNode(node, "org " + inQuotes(org.name) + " has no \"url\"");
    if (org.metrics.empty())
      for (std::size_t i = 0; i < config_.metrics.size(); ++i) org.metrics.push_back(i);
    checkNeeds(node, org, keyNodes);
    return org;
  }

 private:
  // <secret>_file or <secret>_env; a secret written out is refused at its key; none: another key.
  std::optional<SecretSource> secretOf(const YAML::Node& key, const YAML::Node& value) const {
    const std::string name = key.Scalar();
    for (std::string_view stem : kSecrets) {
      if (name == stem)
        refuseNode(key, inQuotes(name) + " is a secret: name the file that holds it (" + std::string(stem) +
                            "_file) or an environment variable (" + std::string(stem) + "_env)");
      const bool file = name == std::string(stem) + "_file", environment = name == std::string(stem) + "_env";
      if (!file && !environment) continue;
      return SecretSource{file ? SecretSource::Kind::file : SecretSource::Kind::environment,
                          yamlNonEmptyText(value, name), name, yamlPosition(fileName_, value.Mark())};
    }
    return std::nullopt;
  }

  static std::optional<SecretSource>& secretSlot(OrgConfig& org, const SecretSource& secret) {
    if (secret.setting.starts_with("client_secret")) return org.clientSecret;
    if (secret.setting.starts_with("password")) return org.password;
    return org.securityToken;
  }

  std::vector<std::size_t> metricsOf(const YAML::Node& node) const {
    if (!node.IsSequence()) refuseNode(node, "\"metrics\" must be a list of metric names");
    if (node.size() == 0) refuseNode(node, "\"metrics\" is empty: name at least one metric, or leave it out");
    std::vector<std::size_t> chosen;
    for (const YAML::Node& item : node) {
      std::string name = yamlNonEmptyText(item, "metric name");
      auto found = std::find_if(config_.metrics.begin(), config_.metrics.end(),
                                [&](const MetricConfig& metric) { return metric.name == name; });
      if (found == config_.metrics.end())
        refuseNode(item, "no metric is named " + inQuotes(name) + " in \"metrics\"");
      const auto index = static_cast<std::size_t>(found - config_.metrics.begin());
      if (std::find(chosen.begin(), chosen.end(), index) != chosen.end())
        refuseNode(item, "metric " + inQuotes(name) + " is named twice");
      chosen.push_back(index);
    }
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  }

  std::optional<LimitsConfig> limitsOf(const YAML::Node& node) const {
    bool on = false;
    if (node.IsScalar() && YAML::convert<bool>::decode(node, on)) {
      if (!on) return std::nullopt;
      return config_.limits.value_or(LimitsConfig{});
    }
    return yamlLimits(node);
  }

  // What the org's login method needs is there, and nothing it does not use.
  static void checkNeeds(const YAML::Node& node, const OrgConfig& org,
                         const std::unordered_map<std::string, YAML::Node>& keyNodes) {
    const Needs needs = needsOf(org.auth);
    const std::string method = std::string(orgAuthName(org.auth));
    const std::string who = "org " + inQuotes(org.name) + " (auth " + method + ")";
    auto missing = [&](std::string_view what) { refuseNode(node, who + " needs " + std::string(what)); };
    if (needs.clientId && org.clientId.empty()) missing("\"client_id\"");
    if (needs.user && org.user.empty()) missing("\"user\"");
    if (needs.clientSecret && !org.clientSecret) missing("client_secret_file or client_secret_env");
    if (needs.password && !org.password) missing("password_file or password_env");
    if (needs.password && !org.securityToken) missing("security_token_file or security_token_env");
    if (needs.jwt && org.jwtKeyFile.empty()) missing("\"jwt_key_file\"");
    const std::array<std::pair<std::string_view, bool>, 10> used{{
        {"client_id", needs.clientIdAllowed},
        {"user", needs.user},
        {"client_secret_file", needs.clientSecret},
        {"client_secret_env", needs.clientSecret},
        {"password_file", needs.password},
        {"password_env", needs.password},
        {"security_token_file", needs.password},
        {"security_token_env", needs.password},
        {"jwt_key_file", needs.jwt},
        {"jwt_audience", needs.jwt},
    }};
    for (const auto& [key, allowed] : used)
      if (auto found = keyNodes.find(std::string(key)); found != keyNodes.end() && !allowed)
        refuseNode(found->second, inQuotes(key) + " is not used by auth " + method);
  }

  const QueryConfig& config_;
  const std::string_view fileName_;
};

}  // namespace

std::vector<OrgConfig> readOrgs(const YAML::Node& node, const QueryConfig& config,
                                std::string_view fileName) {
  if (!node.IsSequence()) refuseNode(node, "\"orgs\" must be a list of orgs");
  if (node.size() == 0) refuseNode(node, "\"orgs\" is empty: name at least one org, or leave it out");
  std::vector<OrgConfig> orgs;
  std::unordered_map<std::string, int> lineOf;  // org name -> the line that first named it
  OrgReader reader(config, fileName);
  for (const YAML::Node& item : node) {
    OrgConfig org = reader.read(item);
    auto [first, added] = lineOf.try_emplace(org.name, item["name"].Mark().line + 1);
    if (!added)
      refuseNode(item["name"], "org name " + inQuotes(org.name) + " is used twice (first at line " +
                                   std::to_string(first->second) + ")");
    orgs.push_back(std::move(org));
  }
  return orgs;
}

}  // namespace sfprom::config
