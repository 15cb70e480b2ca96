// The process-wide pool of idle connections that every HTTP client shares, so that consecutive
// scrapes and concurrent sessions reuse each other's connections. A connection is pooled under a
// key naming where it leads (scheme, host, port and the proxy it goes through); at most 100 are
// kept, and one idle for 90 s is closed when the pool is next used.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/stream.h"

namespace sfprom::net {

class ConnectionPool {
 public:
  static constexpr std::size_t kMaxIdle = 100;
  static constexpr std::chrono::seconds kMaxIdleTime{90};

  // An idle connection under key that still looks usable, or null.
  [[nodiscard]] std::unique_ptr<Stream> take(const std::string& key);
  // Keeps connection for reuse under key (closing the longest idle when the pool is full).
  void give(std::string key, std::unique_ptr<Stream> connection);

 private:
  struct Idle {
    std::string key;
    std::unique_ptr<Stream> connection;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mutex_;
  std::deque<Idle> idle_;  // longest idle first
};

// The pool of this process (never destroyed: sessions on other threads may use it during exit).
ConnectionPool& processConnectionPool();

}  // namespace sfprom::net
