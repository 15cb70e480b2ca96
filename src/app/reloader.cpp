#include "app/reloader.h"

#include <chrono>
#include <utility>

#include "app/query_config.h"
#include "app/registration.h"
#include "base/log.h"

namespace sfprom::app {

namespace {

std::function<double()> unixTimeOrSystem(std::function<double()> unixTime) {
  if (unixTime) return unixTime;
  return [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
}

}  // namespace

Reloader::Reloader(ReloadOptions options, InForce initial)
    : options_([&] {
        options.unixTime = unixTimeOrSystem(std::move(options.unixTime));
        return std::move(options);
      }()),
      inForce_(std::move(initial)),
      collector_(std::make_shared<metrics::SwappableCollector>(inForce_.configured->collector)),
      status_(std::make_shared<ReloadStatus>(options_.unixTime())) {}

bool Reloader::reloadable() const { return !options_.configPath.empty() || !options_.webConfigPath.empty(); }

Result<InForce> Reloader::load(const InForce& current) const {
  InForce next = current;
  if (!options_.configPath.empty()) {
    Result<config::QueryConfig> queries = loadQueryConfig(options_.configPath);
    if (!queries) return std::unexpected(queries.error());
    if (*queries != current.configured->queries) {
      Result<std::shared_ptr<const Configured>> configured =
          configure(*queries, options_.context, current.configured.get());
      if (!configured) return std::unexpected(configured.error());
      next.configured = std::move(*configured);
      if (Status usable = checkRegistration({.configured = next.configured->collector,
                                             .selfMetrics = options_.selfMetrics,
                                             .reloadStatus = status_});
          !usable)
        return fail(usable.error().code,
                    "configuration error: " + options_.configPath + ": " + usable.error().message);
    }
  }
  if (!options_.webConfigPath.empty()) {
    Result<WebSecurity> web = readWebSecurity(options_.webConfigPath, options_.authLimits);
    if (!web) return std::unexpected(web.error());
    if ((web->tls == nullptr) != (current.web.tls == nullptr))
      return fail(ErrorCode::invalidArgument, "SFPROM_WEB_CONFIG: " + options_.webConfigPath +
                                                  ": TLS cannot be turned " + (web->tls ? "on" : "off") +
                                                  " by a reload: restart sfprom");
    next.web = std::move(*web);
  }
  return next;
}

std::string Reloader::loadedFiles() const {
  if (options_.configPath.empty()) return options_.webConfigPath;
  if (options_.webConfigPath.empty()) return options_.configPath;
  return options_.configPath + " and " + options_.webConfigPath;
}

Status Reloader::reload() {
  std::lock_guard reloading(reloading_);
  InForce current;
  {
    std::lock_guard lock(mutex_);
    current = inForce_;
  }
  Result<InForce> next = load(current);
  if (!next) {
    status_->failed();
    Error refused{next.error().code, "reload failed: " + next.error().message};
    logLine(refused.message);
    return std::unexpected(std::move(refused));
  }
  collector_->swap(next->configured->collector);
  if (options_.probeTargets != nullptr) options_.probeTargets->replace(next->configured->probes);
  {
    std::lock_guard lock(mutex_);
    inForce_ = std::move(*next);
  }
  status_->succeeded(options_.unixTime());
  logLine("configuration reloaded from " + loadedFiles());
  return {};
}

std::shared_ptr<const Configured> Reloader::configured() const {
  std::lock_guard lock(mutex_);
  return inForce_.configured;
}

std::shared_ptr<const http::BasicAuth> Reloader::auth() const {
  std::lock_guard lock(mutex_);
  return inForce_.web.auth;
}

std::shared_ptr<const http::TlsContext> Reloader::tls() const {
  std::lock_guard lock(mutex_);
  return inForce_.web.tls;
}

}  // namespace sfprom::app
