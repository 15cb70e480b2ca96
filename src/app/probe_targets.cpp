#include "app/probe_targets.h"

#include <cstdlib>
#include <utility>

#include "app/salesforce_collection.h"
#include "app/secret_file.h"
#include "app/session_sources.h"

namespace sfprom::app {

namespace {

std::unexpected<Error> refused(const std::string& place, const std::string& setting, const std::string& why) {
  return fail(ErrorCode::invalidArgument, "configuration error: " + place + ": " + setting + ": " + why);
}

Result<std::string> readSecret(const config::SecretSource& source, const ProbeOptions& options) {
  if (source.kind == config::SecretSource::Kind::environment) {
    std::optional<std::string> value = options.environment(source.from);
    if (!value || value->empty())
      return refused(source.place, source.setting, source.from + " is unset or empty");
    return std::move(*value);
  }
  Result<std::string> secret = readSecretFile(source.from);
  if (!secret) return refused(source.place, source.setting, secret.error().message);
  if (secret->empty()) return refused(source.place, source.setting, source.from + " is empty");
  return secret;
}

AuthMethod authMethod(config::OrgAuth auth) {
  switch (auth) {
    case config::OrgAuth::clientCredentials:
      return AuthMethod::clientCredentials;
    case config::OrgAuth::jwtBearer:
      return AuthMethod::jwtBearer;
    case config::OrgAuth::soap:
      break;
  }
  return AuthMethod::soap;
}

Result<OrgLogin> orgLogin(const config::OrgConfig& org, const ProbeOptions& options) {
  OrgLogin login;
  login.auth = authMethod(org.auth);
  login.jwtKeyFile = org.jwtKeyFile;
  login.jwtAudience = org.jwtAudience;
  login.login.url = org.url;
  login.login.apiVersion = options.apiVersion;
  login.login.clientId = org.clientId;
  login.login.user = org.user;
  login.login.maxAnswerBytes = options.maxAnswerBytes;
  // One org's refused password must not stop the probes of the others.
  login.login.exitOnRefusal = false;
  login.login.renewRefusedSessions = true;
  login.login.readsRefusals = true;  // why an org refused a login goes into its records
  const std::pair<const std::optional<config::SecretSource>*, std::string*> secrets[] = {
      {&org.clientSecret, &login.clientSecret},
      {&org.password, &login.login.password},
      {&org.securityToken, &login.login.securityToken},
  };
  for (const auto& [source, into] : secrets) {
    if (!*source) continue;
    Result<std::string> secret = readSecret(**source, options);
    if (!secret) return std::unexpected(secret.error());
    *into = std::move(*secret);
  }
  return login;
}

// The org's part of the file: its metrics, its limits, the file's batching.
config::QueryConfig orgQueries(const config::QueryConfig& config, const config::OrgConfig& org) {
  config::QueryConfig queries;
  queries.batching = config.batching;
  queries.limits = org.limits;
  for (std::size_t index : org.metrics) queries.metrics.push_back(config.metrics.at(index));
  return queries;
}

Result<std::shared_ptr<const metrics::Registry>> orgRegistry(const config::QueryConfig& config,
                                                             const config::OrgConfig& org,
                                                             const ProbeOptions& options) {
  Result<OrgLogin> login = orgLogin(org, options);
  if (!login) return std::unexpected(login.error());
  Result<std::shared_ptr<salesforce::SessionSource>> sessions = newOrgSessionSource(*login);
  if (!sessions) return refused(org.jwtKeyPlace, "jwt_key_file", sessions.error().message);
  auto registry = std::make_shared<metrics::Registry>();
  Status added = registry->add(
      newSalesforceCollection(std::move(*sessions), orgQueries(config, org),
                              salesforce::CollectorOptions{.selfMetrics = options.selfMetrics,
                                                           .processApiCalls = false,
                                                           .apiUsageCeiling = options.apiUsageCeiling},
                              options.minInterval));
  if (!added)
    return fail(added.error().code,
                "configuration error: " + org.place + ": org " + org.name + ": " + added.error().message);
  return registry;
}

std::optional<std::string> processEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

ProbeOptions probeOptions(const Settings& settings) {
  return ProbeOptions{.apiVersion = settings.login.apiVersion,
                      .maxAnswerBytes = settings.login.maxAnswerBytes,
                      .selfMetrics = settings.selfMetrics,
                      .minInterval = settings.minInterval,
                      .apiUsageCeiling = settings.apiUsageCeiling};
}

Result<std::shared_ptr<const scrape::ProbeTargets>> newProbeTargets(const config::QueryConfig& config,
                                                                    const ProbeOptions& options) {
  ProbeOptions withEnvironment = options;
  if (!withEnvironment.environment) withEnvironment.environment = processEnvironment;
  auto targets = std::make_shared<scrape::ProbeTargets>();
  for (const config::OrgConfig& org : config.orgs) {
    Result<std::shared_ptr<const metrics::Registry>> registry = orgRegistry(config, org, withEnvironment);
    if (!registry) return std::unexpected(registry.error());
    targets->emplace(org.name, std::move(*registry));
  }
  return targets;
}

}  // namespace sfprom::app
