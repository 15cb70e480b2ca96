#include "app/stop_signals.h"

#include <signal.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/thread_census.h"

namespace sfprom::app {

namespace {

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : signals) sigaddset(&set, signal);
  return set;
}

int waitFor(const sigset_t& set) {
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
  return received;
}

}  // namespace

void handleStopSignals(http::ServerState& server, HangUpHook onHangUp, std::chrono::milliseconds grace) {
  sigset_t set = signalSet({SIGTERM, SIGINT});
  sigset_t hangUp = signalSet({SIGHUP});
  sigset_t all = signalSet({SIGTERM, SIGINT, SIGHUP});
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  // A thread apart from the stop's, so that a stop never waits for a reload to finish.
  std::thread([hangUp, onHangUp = std::move(onHangUp)] {
    const CountedThread counted;
    for (;;) {
      (void)waitFor(hangUp);
      onHangUp();
    }
  }).detach();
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
