#include "app/stop_signals.h"

#include <signal.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/thread_census.h"

namespace sfprom::app {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

int waitFor(const sigset_t& set) {
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

}  // namespace

void handleStopSignals(http::ServerState& server, std::chrono::milliseconds grace) {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &server, grace] {
    const CountedThread counted;
    int first = waitFor(set);
    // A second signal cuts the wait short.
    std::thread([set] {
      const CountedThread counted;
      std::_Exit(128 + waitFor(set));
    }).detach();
    logLine("Stopping on " + std::string(first == SIGINT ? "SIGINT" : "SIGTERM") + ": waiting for",
            server.inFlight(), "request(s) in flight");
    (void)server.drain(grace);
    std::_Exit(0);
  }).detach();
}

}  // namespace sfprom::app
