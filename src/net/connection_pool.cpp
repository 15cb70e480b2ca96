#include "net/connection_pool.h"

#include <vector>

namespace sfprom::net {

std::unique_ptr<Stream> ConnectionPool::take(const std::string& key) {
  std::vector<std::unique_ptr<Stream>> closing;  // closed after the lock is let go
  std::unique_ptr<Stream> found;
  {
    std::lock_guard lock(mutex_);
    auto oldest = std::chrono::steady_clock::now() - kMaxIdleTime;
    while (!idle_.empty() && idle_.front().since < oldest) {
      closing.push_back(std::move(idle_.front().connection));
      idle_.pop_front();
    }
    for (std::size_t i = idle_.size(); i-- > 0;) {  // the most recently used first
      if (idle_[i].key != key) continue;
      std::unique_ptr<Stream> connection = std::move(idle_[i].connection);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (connection->idleAndOpen()) {
        found = std::move(connection);
        break;
      }
      closing.push_back(std::move(connection));
    }
  }
  return found;
}

void ConnectionPool::give(std::string key, std::unique_ptr<Stream> connection) {
  std::unique_ptr<Stream> closing;
  std::lock_guard lock(mutex_);
  if (idle_.size() >= kMaxIdle) {
    closing = std::move(idle_.front().connection);
    idle_.pop_front();
  }
  idle_.push_back(Idle{std::move(key), std::move(connection), std::chrono::steady_clock::now()});
}

ConnectionPool& processConnectionPool() {
  static auto* pool = new ConnectionPool;
  return *pool;
}

}  // namespace sfprom::net
