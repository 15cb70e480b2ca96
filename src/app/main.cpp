// The start sequence: the standard collectors, settings, the queries, the Salesforce collector,
// routes, then HTTP for as long as the process lives. With --check-config, only checks a
// configuration file.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "app/build_info.h"
#include "app/query_config.h"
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
#include "http/router.h"
#include "http/server.h"
#include "metrics/registry.h"
#include "metrics/shared_collection.h"
#include "salesforce/diagnostic_handler.h"
#include "salesforce/login.h"
#include "salesforce/salesforce_collector.h"
#include "scrape/idle_release.h"
#include "scrape/metrics_handler.h"
#include "sfclient/query_decode.h"

namespace {

using namespace sfprom;

void writeStderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

// A configuration error found before anything is served: its message alone, then exit status 2.
[[noreturn]] void stopOn(const Error& error) {
  writeStderr(error.message + "\n");
  std::_Exit(2);
}

void mustRegister(metrics::Registry& registry,
                  std::vector<std::shared_ptr<const metrics::Collector>> collectors) {
  if (Status added = metrics::addAll(registry, std::move(collectors)); !added) stopOn(added.error());
}

// A template with capturing groups of its own would shift the variables' values.
void addRoute(http::Router& router, std::string_view pathTemplate, http::Handler handler) {
  if (Status added = router.add(pathTemplate, std::move(handler)); !added) stopOn(added.error());
}

// Registers everything the start would register, so that a name the configuration shares with the
// exporter's own metrics is found now rather than at start.
Status registerAll(const config::QueryConfig& queries, bool selfMetrics) {
  metrics::Registry registry;
  if (Status added = metrics::addAll(
          registry, {collectors::newProcessStatsCollector(), collectors::newRuntimeStatsCollector(),
                     std::make_shared<salesforce::SalesforceCollector>(
                         std::make_shared<salesforce::SoapLogin>(salesforce::LoginSettings{}), queries,
                         salesforce::CollectorOptions{.selfMetrics = selfMetrics})});
      !added)
    return added;
  if (selfMetrics)
    if (Status added = metrics::addAll(registry, {app::newBuildInfoCollector()}); !added) return added;
  if (Result<http::Handler> handler = scrape::newMetricsHandler(registry); !handler)
    return std::unexpected(handler.error());
  return {};
}

// Checks the configuration file (file, else SFPROM_CONFIG, else the built-in one) as the start
// would, registration included, without contacting Salesforce.
int checkConfig(std::span<char*> arguments) {
  (void)envfile::loadEnvFile();  // SFPROM_CONFIG may come from .env
  const char* fromEnv = std::getenv("SFPROM_CONFIG");
  std::string path = !arguments.empty() ? arguments[0] : fromEnv != nullptr ? fromEnv : "";
  Result<config::QueryConfig> queries = app::loadQueryConfig(path);
  const char* selfMetrics = std::getenv("SFPROM_SELF_METRICS");
  Status usable =
      queries ? registerAll(*queries, selfMetrics != nullptr && std::string_view(selfMetrics) == "true")
              : std::unexpected(queries.error());
  if (!usable) {
    writeStderr(usable.error().message + "\n");
    return 1;
  }
  writeStdout("configuration ok: " + std::to_string(queries->metrics.size()) + " metrics\n");
  return 0;
}

[[noreturn]] void serve() {
  // A closed standard output or error, or a client gone mid-answer, must not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  scrape::keepFreedMemoryForReuse();
  // Scrapes may still be running when the process exits: the registry is never destroyed.
  auto& registry = *new metrics::Registry;
  // The standard collectors come first, before any of our own start-up runs.
  mustRegister(registry, {collectors::newProcessStatsCollector(), collectors::newRuntimeStatsCollector()});
  configureLog(app::loadLogSettings());
  const app::Settings settings = app::loadSettings();
  // Never destroyed, like the registry: connections may use it until the process exits. The stop
  // signals are taken over before any thread starts, so that every thread leaves them blocked.
  auto& server = *new http::ServerState(settings.connections);
  // No reload yet: a SIGHUP (systemctl reload, kill -HUP) is acknowledged and changes nothing.
  app::handleStopSignals(server, [] { logLine("SIGHUP received: nothing to reload"); });
  Result<config::QueryConfig> queries = app::loadQueryConfig(settings.configPath);
  if (!queries) logFatal(queries.error());
  // A password check waits for its turn no longer than the request's head may take to arrive.
  const app::WebSecurity web =
      app::loadWebSecurity(settings.webConfigPath, {.slotWait = settings.connections.readHeader});

  std::shared_ptr<salesforce::SessionSource> sessions = app::newSessionSource(settings);

  if (settings.listenAddress)
    logLine("Server start and listen on address", settings.listenAddress->text(), "...");
  else
    logLine("Server start and listen on port", settings.port, "...");
  http::Router router;

  std::shared_ptr<const metrics::Collector> salesforceCollector =
      std::make_shared<salesforce::SalesforceCollector>(
          sessions, *queries,
          salesforce::CollectorOptions{.selfMetrics = settings.selfMetrics,
                                       .apiUsageCeiling = settings.apiUsageCeiling});
  if (settings.minInterval.count() > 0)
    salesforceCollector = std::make_shared<metrics::SharedCollection>(
        std::move(salesforceCollector), settings.minInterval,
        metrics::newDesc("sfprom_collection_timestamp_seconds",
                         "Unix time at which the Salesforce samples served were collected.", {}));
  mustRegister(registry, {std::move(salesforceCollector)});
  if (settings.selfMetrics) mustRegister(registry, {app::newBuildInfoCollector()});

  // Once scraping has gone quiet, the answer decoder's buffers go back to the system too.
  Result<http::Handler> metricsHandler = scrape::newMetricsHandler(registry, settings.scrapeTimeout, [] {
    scrape::freeToSystem(sfclient::releaseDecoderMemory);
    scrape::IdleRelease::trimHeap();
  });
  if (!metricsHandler) stopOn(metricsHandler.error());
  addRoute(router, settings.metricsPath, std::move(*metricsHandler));
  addRoute(router, "/", http::newRedirectHandler(settings.metricsPath, 308));
  if (settings.testEndpoint)
    addRoute(router, "/test",
             salesforce::newDiagnosticHandler(sessions, queries->metrics.front(), settings.scrapeTimeout));
  // Last, so that a metrics path chosen as "/-/healthy" keeps it.
  addRoute(router, "/-/healthy", http::newHealthHandler());

  http::Handler routed = [&router](http::ResponseWriter& w, const http::Request& r) { router.serve(w, r); };
  if (web.auth) routed = http::requireBasicAuth(std::move(routed), web.auth);
  // A port that cannot be listened on is a start that failed: status 1, not the 0 of a clean stop,
  // so that service managers and scripts see it.
  Result<boost::asio::ip::tcp::acceptor> listener =
      http::listen(settings.listenAddress.value_or(http::ListenAddress{.host = {}, .port = settings.port}));
  if (!listener) logFatal(listener.error());
  Error ended = http::serve(*listener, routed, server, web.tls.get());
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
  if (std::string_view(arguments[0]) == "--check-config" && arguments.size() <= 2)
    return checkConfig(arguments.subspan(1));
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
