// What the accept loop, the connections and whoever stops the server share: the limits on
// connections, the connections open, the requests in flight, whether the server is stopping, and
// the log of failed TLS handshakes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

#include "base/rate_limited_log.h"

namespace sfprom::http {

struct ConnectionLimits {
  std::size_t maxConnections = 512;              // served at once; more wait in the listen queue
  std::chrono::milliseconds readHeader{30'000};  // for a request head to arrive in full
  std::chrono::milliseconds idle{120'000};       // between requests on a kept-alive connection
  std::chrono::milliseconds writeStall{60'000};  // for a client to take any of an answer
};

// Safe to use from any thread.
class ServerState {
 public:
  struct Slot {
    int fd;
    bool waiting;  // idle between requests, or reading a request head
    std::chrono::steady_clock::time_point since;
    bool evicted;
  };
  using Ticket = std::list<Slot>::iterator;

  explicit ServerState(ConnectionLimits limits = {}) : limits_(limits) {}
  [[nodiscard]] const ConnectionLimits& limits() const { return limits_; }

  // The accept loop: waits until fewer than maxConnections are open, closing the connection that
  // has been waiting longest (idle, or still sending its head) to make room, never one whose
  // request is being answered. Returns at once when stopping.
  void awaitRoom();
  // A connection accepted on fd, waiting for its first request. leaving() must follow, then, once
  // fd is closed, closed().
  [[nodiscard]] Ticket opened(int fd);
  // The connection is about to close fd: from now on it is never chosen to make room (its number
  // may soon belong to another socket).
  void leaving(Ticket ticket);
  void closed(Ticket ticket);
  // Between requests: the connection may be closed to make room from now on.
  void waiting(Ticket ticket);
  // A request head is in: false when the connection was closed to make room meanwhile.
  [[nodiscard]] bool working(Ticket ticket);

  // Brackets one request's handler.
  void requestStarted();
  void requestFinished();
  [[nodiscard]] int inFlight() const { return inFlight_.load(); }

  // The accept loop tells where it listens, so that stopping can wake it.
  void listening(int listenerFd) { listenerFd_.store(listenerFd); }

  // Anyone may open connections that fail their handshake, as fast as they like: their lines are
  // written at most once a second, the others counted.
  [[nodiscard]] RateLimitedLog& handshakeFailures() { return handshakeFailures_; }

  [[nodiscard]] bool stopping() const { return stopping_.load(); }
  // Stops accepting new connections (connections in use close after their current answer) and
  // waits until no request is in flight or grace has passed. Returns whether all finished.
  bool drain(std::chrono::milliseconds grace);

 private:
  const ConnectionLimits limits_;
  std::atomic<int> inFlight_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<int> listenerFd_{-1};
  std::mutex mutex_;
  std::condition_variable idle_;       // no request in flight
  std::condition_variable roomFreed_;  // a connection closed
  std::list<Slot> slots_;
  std::size_t evictions_ = 0;  // closed to make room and not yet gone
  RateLimitedLog handshakeFailures_;
};

}  // namespace sfprom::http
