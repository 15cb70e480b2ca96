// Scripted servers for the HTTP client: each connection answers with fixed bytes, handed out in
// pieces of a chosen size, then ends the stream or stalls (as a real connection would once its
// deadline passed). A ScriptedTransport dials them in order and counts what was asked of them, so
// tests and fuzz targets can bound how much work a call did.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "net/connection_pool.h"
#include "net/transport.h"

namespace sfprom::testing {

struct PeerCounts {
  std::size_t dials = 0;
  std::size_t reads = 0;
  std::size_t bytesScripted = 0;
  std::string written;  // every request as it was sent
};

class ScriptedPeer final : public net::Stream {
 public:
  enum class Then { close, stall };

  ScriptedPeer(std::string answer, std::size_t piece, Then then, PeerCounts& counts)
      : answer_(std::move(answer)), piece_(std::max<std::size_t>(piece, 1)), then_(then), counts_(counts) {}

  Status writeAll(std::string_view bytes, const Deadline&) override {
    counts_.written.append(bytes);
    return {};
  }

  Result<std::size_t> readSome(char* into, std::size_t room, const Deadline&) override {
    ++counts_.reads;
    if (sent_ < answer_.size()) {
      std::size_t n = std::min({room, piece_, answer_.size() - sent_});
      std::memcpy(into, answer_.data() + sent_, n);
      sent_ += n;
      return n;
    }
    if (then_ == Then::close) return 0;
    return fail(ErrorCode::deadlineExceeded, "receive: deadline exceeded");
  }

  // Never reused: every exchange gets a peer of its own from the script.
  bool idleAndOpen() const override { return false; }

 private:
  std::string answer_;
  std::size_t piece_;
  Then then_;
  std::size_t sent_ = 0;
  PeerCounts& counts_;
};

// Dials the scripted answers in order; dialling past the last fails as a refused connection does.
class ScriptedTransport {
 public:
  ScriptedTransport(std::deque<std::string> answers, std::size_t piece, ScriptedPeer::Then then)
      : answers_(std::move(answers)) {
    for (const std::string& answer : answers_) counts_.bytesScripted += answer.size();
    transport_.pool = &pool_;
    transport_.dial = [this, piece, then](const net::Url&, const std::optional<net::Proxy>&,
                                          const Deadline&) -> Result<std::unique_ptr<net::Stream>> {
      ++counts_.dials;
      if (answers_.empty()) return fail(ErrorCode::unavailable, "connect: Connection refused");
      auto peer = std::make_unique<ScriptedPeer>(std::move(answers_.front()), piece, then, counts_);
      answers_.pop_front();
      return peer;
    };
  }
  ScriptedTransport(const ScriptedTransport&) = delete;
  ScriptedTransport& operator=(const ScriptedTransport&) = delete;

  const net::Transport& transport() const { return transport_; }
  const PeerCounts& counts() const { return counts_; }

 private:
  std::deque<std::string> answers_;
  PeerCounts counts_;
  net::ConnectionPool pool_;
  net::Transport transport_;
};

}  // namespace sfprom::testing
