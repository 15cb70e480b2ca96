// What the accept loop, the connections and whoever stops the server share: the requests in flight
// and whether the server is stopping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace sfprom::http {

// Safe to use from any thread.
class ServerState {
 public:
  // Brackets one request's handler.
  void requestStarted();
  void requestFinished();
  [[nodiscard]] int inFlight() const { return inFlight_.load(); }

  // The accept loop tells where it listens, so that stopping can wake it.
  void listening(int listenerFd) { listenerFd_.store(listenerFd); }

  [[nodiscard]] bool stopping() const { return stopping_.load(); }
  // Stops accepting new connections (connections in use close after their current answer) and
  // waits until no request is in flight or grace has passed. Returns whether all finished.
  bool drain(std::chrono::milliseconds grace);

 private:
  std::atomic<int> inFlight_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> listenerFd_{-1};
  std::mutex mutex_;
  std::condition_variable idle_;
};

}  // namespace sfprom::http
