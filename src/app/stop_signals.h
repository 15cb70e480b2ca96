// How the process meets its signals: SIGTERM and SIGINT stop it (stop accepting, let the requests
// in flight finish, then exit 0); SIGHUP never does, and asks for a reload instead.
#pragma once

#include <chrono>
#include <functional>

#include "http/server_state.h"

namespace sfprom::app {

// What a SIGHUP does. It runs on a thread of its own, one call at a time: SIGHUPs that arrive
// meanwhile are merged into one further call. It never delays a stop.
using HangUpHook = std::function<void()>;

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every thread it starts from now on,
// and starts the threads that wait for them. The first SIGTERM or SIGINT logs "Stopping on
// <signal>: waiting for <n> request(s) in flight", drains server (up to grace) and exits with
// status 0; a second one while draining exits at once with status 128 + its number. Each SIGHUP
// calls onHangUp. Call once, before any other thread starts.
void handleStopSignals(http::ServerState& server, HangUpHook onHangUp,
                       std::chrono::milliseconds grace = std::chrono::seconds(30));

}  // namespace sfprom::app
