// Reloading the configuration files while the process serves (SIGHUP, POST /-/reload): the query
// configuration (SFPROM_CONFIG) and the web configuration (SFPROM_WEB_CONFIG) are read again and,
// when every file named can be used, put in force together. Scrapes that begin from then on gather
// the new configuration's collector (those in flight finish with the one they began with), requests
// are checked against the new users, and new connections get the new certificate. A file that cannot
// be used changes nothing.
//
// What a reload keeps: the session source and its session or token, the cached samples of the
// metrics whose configuration is unchanged (configured.h), and all of it when the query configuration
// is unchanged. The orgs probed by name are built again with a changed one: an org removed is no
// longer probed, and its sessions go with it. The settings (the environment) are read at start only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/configured.h"
#include "app/reload_status.h"
#include "app/web_security.h"
#include "base/error.h"
#include "http/basic_auth.h"
#include "metrics/swappable_collector.h"
#include "scrape/probe_handler.h"

namespace sfprom::app {

// What the configuration files make of the exporter.
struct InForce {
  std::shared_ptr<const Configured> configured;  // never null
  WebSecurity web;
};

struct ReloadOptions {
  std::string configPath{};     // SFPROM_CONFIG; empty: the built-in configuration, never reloaded
  std::string webConfigPath{};  // SFPROM_WEB_CONFIG; empty: plain HTTP without users, never reloaded
  ConfigureContext context{};   // what configure() builds the parts with
  http::BasicAuthLimits authLimits{};
  // With self-metrics, the registration check counts the build information and, with a
  // configuration file, the reload status (registration.h).
  bool selfMetrics = false;
  std::function<double()> unixTime{};  // the Unix time now; the system clock when empty
  // Where the orgs probed by name are put in force; null when the start probes none and keeps it so.
  scrape::ProbeTargetSet* probeTargets = nullptr;
};

// Safe to use from several threads at once; reloads run one at a time.
class Reloader {
 public:
  // initial: what the start loaded from the same files; its load counts as the first success.
  Reloader(ReloadOptions options, InForce initial);
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // Whether there is a file to reload.
  [[nodiscard]] bool reloadable() const;

  // Reads the files named again and puts them in force. A query configuration unchanged keeps the
  // parts in force; a changed one is configured and its registration checked (registration.h)
  // first. A web configuration that would turn TLS on or off is refused: the listener serves what
  // it started with. Logs "configuration reloaded from <files>" ("<file> and <file>" for both), or
  // on failure "reload failed: <why>", where why names the file (with the line and column when it
  // has them) and the problem; the error's text is that whole line.
  [[nodiscard]] Status reload();

  // What is in force now.
  [[nodiscard]] std::shared_ptr<const Configured> configured() const;
  [[nodiscard]] std::shared_ptr<const http::BasicAuth> auth() const;
  [[nodiscard]] std::shared_ptr<const http::TlsContext> tls() const;

  // The collector to register once: it collects with the configured collector in force.
  [[nodiscard]] std::shared_ptr<const metrics::Collector> collector() const { return collector_; }
  // The reload self-metrics, to register with self-metrics when a configuration file is named.
  [[nodiscard]] std::shared_ptr<const metrics::Collector> status() const { return status_; }

 private:
  [[nodiscard]] Result<InForce> load(const InForce& current) const;
  [[nodiscard]] std::string loadedFiles() const;

  const ReloadOptions options_;
  std::mutex reloading_;  // one reload at a time
  mutable std::mutex mutex_;
  InForce inForce_;  // under mutex_
  const std::shared_ptr<metrics::SwappableCollector> collector_;
  const std::shared_ptr<ReloadStatus> status_;
};

}  // namespace sfprom::app
