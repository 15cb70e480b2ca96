// The orgs a configuration file names, each made ready to be probed (GET /probe?org=<name>): its
// secrets read, its own session source (a token or session of one org is never presented to
// another's host), its collector of the metrics it chose, in a registry of its own. Built at start,
// and again whenever the configuration is read again: the new set then replaces the old
// (scrape::ProbeTargetSet), and an org left out is released with its session once its last probe
// is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings.h"
#include "base/error.h"
#include "config/metric_config.h"
#include "scrape/probe_handler.h"
#include "sfclient/session.h"

namespace sfprom::app {

// What every org takes from the process's settings.
struct ProbeOptions {
  std::string apiVersion = "51.0";
  std::size_t maxAnswerBytes = sfclient::kDefaultMaxAnswerBytes;
  bool selfMetrics = false;
  std::chrono::milliseconds minInterval{0};
  std::optional<double> apiUsageCeiling{};
  // The value of an environment variable, or none when it is unset: the process environment
  // unless another is handed in.
  std::function<std::optional<std::string>(const std::string& name)> environment{};
};

[[nodiscard]] ProbeOptions probeOptions(const Settings& settings);

// One registry per org of config.orgs. Every org logs in on its own: soap with a fresh login for a
// query refused 401, and a refused login never ends the process (the probe goes without, and the
// next login waits, as SFPROM_ON_LOGIN_FAILURE=continue has it); client_credentials and jwt_bearer
// with a token kept for the org. With selfMetrics, a probe also holds the org's own account of its
// collection, without the process's calls to Salesforce (sfprom_api_calls_total).
//
// A secret that cannot be had is the error, placed where the file names it and never showing a
// byte of the secret: "configuration error: <file>:<line>:<column>: password_file: open
// /etc/sfprom/pwd: No such file or directory", "...: password_env: UAT_PASSWORD is unset or empty";
// so is a jwt_bearer key that cannot be used. Nothing is sent to any org here.
[[nodiscard]] Result<std::shared_ptr<const scrape::ProbeTargets>> newProbeTargets(
    const config::QueryConfig& config, const ProbeOptions& options);

}  // namespace sfprom::app
