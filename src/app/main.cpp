// The start sequence: the standard collectors, settings, the queries, what they configure and its
// reloader, routes, then HTTP for as long as the process lives. With --check-config, only checks a
// configuration file (with --online, against the org too).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/build_info.h"
#include "app/configured.h"
#include "app/online_check.h"
#include "app/probe_targets.h"
#include "app/query_config.h"
#include "app/registration.h"
#include "app/reload_status.h"
#include "app/reloader.h"
#include "app/session_sources.h"
#include "app/settings.h"
#include "app/stop_signals.h"
#include "app/usage.h"
#include "app/web_security.h"
#include "base/log.h"
#include "collectors/process_collector.h"
#include "collectors/runtime_collector.h"
#include "envfile/env_file.h"
#include "http/basic_auth.h"
#include "http/health.h"
#include "http/redirect.h"
#include "http/reload_endpoint.h"
#include "http/router.h"
#include "http/server.h"
#include "metrics/registry.h"
#include "salesforce/login.h"
#include "scrape/idle_release.h"
#include "scrape/metrics_handler.h"
#include "scrape/probe_handler.h"
#include "sfclient/query_decode.h"

namespace {

using namespace sfprom;

void writeStderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// A configuration error found before anything is served: its message alone, then exit status 2.
[[noreturn]] void stopOn(const Error& error) {
  writeStderr(error.message + "\n");
  std::_Exit(2);
}

// "prod, uat": the orgs in the file's order.
std::string orgNames(const config::QueryConfig& queries) {
  std::string names;
  for (const config::OrgConfig& org : queries.orgs) names += (names.empty() ? "" : ", ") + org.name;
  return names;
}

// A template with capturing groups of its own would shift the variables' values.
void addRoute(http::Router& router, std::string_view pathTemplate, http::Handler handler) {
  if (Status added = router.add(pathTemplate, std::move(handler)); !added) stopOn(added.error());
}

// Registers everything the start would register, so that a name the configuration shares with the
// exporter's own metrics is found now rather than at start.
Status checkServable(const config::QueryConfig& queries, bool fromFile, bool selfMetrics) {
  const app::ConfigureContext context{
      .sessions = std::make_shared<salesforce::SoapLogin>(salesforce::LoginSettings{}),
      .collector = {.selfMetrics = selfMetrics},
      .testEndpoint = false,
      .probes = {.selfMetrics = selfMetrics}};
  // The orgs are built as the start builds them, their secrets read: one that cannot be had is found now.
  Result<std::shared_ptr<const app::Configured>> configured = app::configure(queries, context);
  if (!configured) return std::unexpected(configured.error());
  return app::checkRegistration(
      {.configured = (*configured)->collector,
       .selfMetrics = selfMetrics,
       .reloadStatus = fromFile ? std::make_shared<app::ReloadStatus>(0) : nullptr});
}

// Checks the configuration file (file, else SFPROM_CONFIG, else the built-in one) as the start
// would, registration included, without contacting Salesforce; then, online, logs in with the
// settings of a start and has the org check every query (online_check.h).
int checkConfig(std::span<char*> arguments, bool online) {
  (void)envfile::loadEnvFile();  // SFPROM_CONFIG may come from .env
  const char* fromEnv = std::getenv("SFPROM_CONFIG");
  std::string path = !arguments.empty() ? arguments[0] : fromEnv != nullptr ? fromEnv : "";
  Result<config::QueryConfig> queries = app::loadQueryConfig(path);
  const char* selfMetricsSetting = std::getenv("SFPROM_SELF_METRICS");
  const bool selfMetrics = selfMetricsSetting != nullptr && std::string_view(selfMetricsSetting) == "true";
  Status usable =
      queries ? checkServable(*queries, !path.empty(), selfMetrics) : std::unexpected(queries.error());
  if (!usable) {
    writeStderr(usable.error().message + "\n");
    return 1;
  }
  std::string counts = std::to_string(queries->metrics.size()) + " metrics";
  if (!queries->orgs.empty()) counts += ", " + std::to_string(queries->orgs.size()) + " orgs";
  writeStdout("configuration ok: " + counts + "\n");
  if (!online) return 0;
  // A peer gone mid-write (TLS writes through the socket), or a closed standard output, must not end
  // the check unreported.
  ::signal(SIGPIPE, SIG_IGN);
  app::Settings settings = app::loadSettings();
  settings.configPath = path;
  // A check makes one attempt: there is no later one for a refused login to wait for.
  settings.login.exitOnRefusal = true;
  std::shared_ptr<salesforce::SessionSource> sessions = app::newSessionSource(settings);
  return app::checkQueriesOnline(*queries, path, *sessions, settings.scrapeTimeout);
}

[[noreturn]] void serve() {
  // A closed standard output or error, or a client gone mid-answer, must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  scrape::keepFreedMemoryForReuse();
  // Scrapes may still be running when the process exits: the registry is never destroyed.
  auto& registry = *new metrics::Registry;
  // The standard collectors come first, before any of our own start-up runs.
  if (Status added = metrics::addAll(
          registry, {collectors::newProcessStatsCollector(), collectors::newRuntimeStatsCollector()});
      !added)
    stopOn(added.error());
  configureLog(app::loadLogSettings());
  // The configuration file is read with the settings: orgs of its own make the default org's
  // credentials optional. Its problems are told after the settings' all the same.
  std::optional<Result<config::QueryConfig>> loaded;
  const app::Settings settings = app::loadSettings([&loaded](const std::string& configPath) {
    loaded = app::loadQueryConfig(configPath);
    return *loaded && !(*loaded)->orgs.empty();
  });
  // Never destroyed, like the registry: connections may use it until the process exits. The stop
  // signals are taken over before any thread starts, so that every thread leaves them blocked.
  auto& server = *new http::ServerState(settings.connections);
  // Set once the configuration is in force; a SIGHUP without a file to read again changes nothing.
  auto& reloading = *new std::atomic<app::Reloader*>(nullptr);
  app::handleStopSignals(server, [&reloading] {
    app::Reloader* reloader = reloading.load();
    if (reloader == nullptr || !reloader->reloadable())
      logLine("SIGHUP received: nothing to reload");
    else
      (void)reloader->reload();  // logs how it went
  });
  Result<config::QueryConfig> queries =
      loaded ? std::move(*loaded) : app::loadQueryConfig(settings.configPath);
  if (!queries) logFatal(queries.error());
  // A password check waits for its turn no longer than the request's head may take to arrive.
  const http::BasicAuthLimits authLimits{.slotWait = settings.connections.readHeader};
  const app::WebSecurity web = app::loadWebSecurity(settings.webConfigPath, authLimits);

  std::shared_ptr<salesforce::SessionSource> sessions =
      settings.defaultOrg ? app::newSessionSource(settings) : nullptr;
  app::ConfigureContext context{
      .sessions = sessions,
      .collector = {.selfMetrics = settings.selfMetrics, .apiUsageCeiling = settings.apiUsageCeiling},
      .minInterval = settings.minInterval,
      .testEndpoint = settings.testEndpoint && sessions != nullptr,
      .scrapeTimeout = settings.scrapeTimeout,
      .probes = app::probeOptions(settings)};
  // The orgs of the file are built here too, each with its own sessions.
  Result<std::shared_ptr<const app::Configured>> configured = app::configure(*queries, context);
  if (!configured) logFatal(configured.error());
  // The orgs probed by name; never destroyed, like the registry.
  auto& probeTargets = *new scrape::ProbeTargetSet;
  probeTargets.replace((*configured)->probes);

  if (settings.listenAddress)
    logLine("Server start and listen on address", settings.listenAddress->text(), "...");
  else
    logLine("Server start and listen on port", settings.port, "...");
  if (!queries->orgs.empty()) logLine("Orgs probed at /probe?org=<name>:", orgNames(*queries));
  http::Router router;

  // Never destroyed: connections and the SIGHUP's thread use it until the process exits.
  auto& reloader = *new app::Reloader({.configPath = settings.configPath,
                                       .webConfigPath = settings.webConfigPath,
                                       .context = std::move(context),
                                       .authLimits = authLimits,
                                       .selfMetrics = settings.selfMetrics,
                                       .probeTargets = &probeTargets},
                                      {std::move(*configured), web});

  // Once scraping has gone quiet, the answer decoder's buffers go back to the system too.
  auto release = [] {
    scrape::freeToSystem(sfclient::releaseDecoderMemory);
    scrape::IdleRelease::trimHeap();
  };
  Result<http::Handler> metricsHandler =
      app::registerServed(registry,
                          {.configured = reloader.collector(),
                           .selfMetrics = settings.selfMetrics,
                           .reloadStatus = settings.configPath.empty() ? nullptr : reloader.status()},
                          settings.scrapeTimeout, release);
  if (!metricsHandler) stopOn(metricsHandler.error());
  addRoute(router, settings.metricsPath, std::move(*metricsHandler));
  addRoute(router, "/", http::newRedirectHandler(settings.metricsPath, 308));
  if (settings.testEndpoint && sessions)
    addRoute(router, "/test", [&reloader](http::ResponseWriter& w, const http::Request& r) {
      reloader.configured()->diagnostic(w, r);
    });
  // Without orgs it answers as an unknown path; the memory of probes is released with theirs.
  addRoute(router, "/probe",
           scrape::newProbeHandler("org", probeTargets, settings.scrapeTimeout,
                                   queries->orgs.empty() ? std::function<void()>() : release));
  // Last, so that a metrics path chosen as "/-/healthy" or "/-/reload" keeps it.
  addRoute(router, "/-/healthy", http::newHealthHandler());
  if (reloader.reloadable())
    addRoute(router, "/-/reload", http::newReloadHandler([&reloader] { return reloader.reload(); }));
  reloading.store(&reloader);

  http::Handler routed = [&router](http::ResponseWriter& w, const http::Request& r) { router.serve(w, r); };
  // The users in force at each request: a reload may add the first ones or take the last away.
  if (!settings.webConfigPath.empty())
    routed = http::requireBasicAuth(std::move(routed), [&reloader] { return reloader.auth(); });
  // A port that cannot be listened on is a start that failed: status 1, not the 0 of a clean stop,
  // so that service managers and scripts see it.
  Result<boost::asio::ip::tcp::acceptor> listener =
      http::listen(settings.listenAddress.value_or(http::ListenAddress{.host = {}, .port = settings.port}));
  if (!listener) logFatal(listener.error());
  // A reload may replace the certificate, never turn TLS on or off.
  Error ended = web.tls ? http::serve(*listener, routed, server, [&reloader] { return reloader.tls(); })
                        : http::serve(*listener, routed, server);
  // Stopping on a signal: the signal's thread ends the process once the requests in flight are done.
  if (server.stopping())
    for (;;) ::pause();
  logRecord(LogLevel::error, ended.message);
  // Connection threads may still be answering through the routes above; ending here without
  // running static destructors leaves them nothing half torn down.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::span<char*> arguments(argv + 1, argc > 0 ? argc - 1 : 0);
  if (arguments.empty()) serve();
  if (std::string_view(arguments[0]) == "--check-config") {
    std::span<char*> rest = arguments.subspan(1);
    const bool online = !rest.empty() && std::string_view(rest[0]) == "--online";
    if (online) rest = rest.subspan(1);
    if (rest.size() <= 1) return checkConfig(rest, online);
  }
  if (std::string_view(arguments[0]) == "--help" && arguments.size() == 1) {
    writeStdout(app::helpText());
    return 0;
  }
  if (std::string_view(arguments[0]) == "--version" && arguments.size() == 1) {
    writeStdout("sfprom " + std::string(app::version()) + " (" + std::string(app::revision()) + ")\n");
    return 0;
  }
  writeStderr(app::usageLine());
  return 2;
}
