#include "http/server_state.h"

#include <sys/socket.h>

#include <algorithm>

namespace sfprom::http {

void ServerState::awaitRoom() {
  std::unique_lock lock(mutex_);
  while (slots_.size() >= limits_.maxConnections && !stopping()) {
    if (evictions_ == 0) {
      auto oldest = slots_.end();
      for (auto it = slots_.begin(); it != slots_.end(); ++it)
        if (it->waiting && !it->evicted && it->fd >= 0 &&
            (oldest == slots_.end() || it->since < oldest->since))
          oldest = it;
      if (oldest != slots_.end()) {
        oldest->evicted = true;
        ++evictions_;
        // Wakes the connection's thread out of its wait; it then closes and frees the slot.
        ::shutdown(oldest->fd, SHUT_RDWR);
      }
    }
    roomFreed_.wait(lock);
  }
}

ServerState::Ticket ServerState::opened(int fd) {
  std::lock_guard lock(mutex_);
  return slots_.insert(slots_.end(), Slot{fd, true, std::chrono::steady_clock::now(), false});
}

void ServerState::leaving(Ticket ticket) {
  std::lock_guard lock(mutex_);
  ticket->waiting = false;
  ticket->fd = -1;
}

void ServerState::closed(Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    if (ticket->evicted) --evictions_;
    slots_.erase(ticket);
  }
  roomFreed_.notify_all();
}

void ServerState::waiting(Ticket ticket) {
  std::lock_guard lock(mutex_);
  ticket->waiting = true;
  ticket->since = std::chrono::steady_clock::now();
}

bool ServerState::working(Ticket ticket) {
  std::lock_guard lock(mutex_);
  ticket->waiting = false;
  return !ticket->evicted;
}

void ServerState::requestStarted() { inFlight_.fetch_add(1); }

void ServerState::requestFinished() {
  if (inFlight_.fetch_sub(1) == 1) {
    std::lock_guard lock(mutex_);  // so that a drain between its check and its wait hears this
    idle_.notify_all();
  }
}

bool ServerState::drain(std::chrono::milliseconds grace) {
  stopping_.store(true);
  // Wakes the accept loop out of accept() or out of its wait for room; it then stops.
  if (int fd = listenerFd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  std::unique_lock lock(mutex_);
  roomFreed_.notify_all();
  return idle_.wait_for(lock, grace, [this] { return inFlight_.load() == 0; });
}

}  // namespace sfprom::http
