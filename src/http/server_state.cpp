#include "http/server_state.h"

#include <sys/socket.h>

namespace sfprom::http {

void ServerState::requestStarted() { inFlight_.fetch_add(1); }

void ServerState::requestFinished() {
  if (inFlight_.fetch_sub(1) == 1) {
    std::lock_guard lock(mutex_);  // so that a drain between its check and its wait hears this
    idle_.notify_all();
  }
}

bool ServerState::drain(std::chrono::milliseconds grace) {
  stopping_.store(true);
  // Wakes the accept loop out of accept(); it then stops.
  if (int fd = listenerFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, grace, [this] { return inFlight_.load() == 0; });
}

}  // namespace sfprom::http
