#include "net/connection_pool.h"

#include <vector>

namespace sfprom::net {

std::optional<Wire> ConnectionPool::take(const std::string& key) {
  std::vector<Wire> closing;  // closed after the lock is let go
  std::optional<Wire> found;
  {
    std::lock_guard lock(mutex_);
    auto oldest = std::chrono::steady_clock::now() - kMaxIdleTime;
    while (!idle_.empty() && idle_.front().since < oldest) {
      closing.push_back(std::move(idle_.front().wire));
      idle_.pop_front();
    }
    for (std::size_t i = idle_.size(); i-- > 0;) {  // the most recently used first
      if (idle_[i].key != key) continue;
      Wire wire = std::move(idle_[i].wire);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (wire.idleAndOpen()) {
        found = std::move(wire);
        break;
      }
      closing.push_back(std::move(wire));
    }
  }
  return found;
}

void ConnectionPool::give(std::string key, Wire wire) {
  std::optional<Wire> closing;
  std::lock_guard lock(mutex_);
  if (idle_.size() >= kMaxIdle) {
    closing = std::move(idle_.front().wire);
    idle_.pop_front();
  }
  idle_.push_back(Idle{std::move(key), std::move(wire), std::chrono::steady_clock::now()});
}

ConnectionPool& processConnectionPool() {
  static auto* pool = new ConnectionPool;
  return *pool;
}

}  // namespace sfprom::net
