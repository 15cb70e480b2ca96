// How the process stops on SIGTERM and SIGINT: stop accepting, let the requests in flight finish,
// then exit 0.
#pragma once

#include <chrono>

#include "http/server_state.h"

namespace sfprom::app {

// Blocks SIGTERM and SIGINT in the calling thread and every thread it starts from now on, and
// starts a thread that waits for them. The first one logs "Stopping on <signal>: waiting for <n>
// request(s) in flight", drains server (up to grace) and exits with status 0; a second one while
// draining exits at once with status 128 + its number. Call once, before any other thread starts.
void handleStopSignals(http::ServerState& server, std::chrono::milliseconds grace = std::chrono::seconds(30));

}  // namespace sfprom::app
