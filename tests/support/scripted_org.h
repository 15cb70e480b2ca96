// Test support: an org that the HTTP client reaches in process, through a transport of its own, so
// that the Salesforce side runs its real calls without a socket. Each request the client writes is
// handed to a function, and what that gives goes back whole, with "Connection: close".
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "net/connection_pool.h"
#include "net/stream.h"
#include "net/transport.h"

namespace sfprom::testing {

class ScriptedOrg {
 public:
  struct Request {
    std::string method;
    std::string target;         // path and query, as sent
    std::string authorization;  // the Authorization header's value; empty without one
    std::string body;
  };
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Answering = std::function<Answer(const Request&)>;

  explicit ScriptedOrg(Answering answer) : answer_(std::move(answer)) {
    transport_.pool = &pool_;
    transport_.dial = [this](const net::Url&, const std::optional<net::Proxy>&,
                             const Deadline&) -> Result<std::unique_ptr<net::Stream>> {
      return std::make_unique<Connection>(*this);
    };
  }
  ScriptedOrg(const ScriptedOrg&) = delete;
  ScriptedOrg& operator=(const ScriptedOrg&) = delete;

  // For clients of sessions that call this org; it outlives them.
  [[nodiscard]] const net::Transport& transport() const { return transport_; }

  // Every request so far, in the order they were written.
  [[nodiscard]] std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // One connection: the request is taken once its head and body have arrived, and answered at once.
  class Connection final : public net::Stream {
   public:
    explicit Connection(ScriptedOrg& org) : org_(org) {}

    Status writeAll(std::string_view bytes, const Deadline&) override {
      in_.append(bytes);
      const std::size_t headEnd = in_.find("\r\n\r\n");
      if (headEnd == std::string::npos) return {};
      Request request;
      std::size_t length = 0;
      std::string_view head = std::string_view(in_).substr(0, headEnd);
      for (std::size_t start = 0, lineNumber = 0; start <= head.size(); ++lineNumber) {
        std::size_t end = std::min(head.find("\r\n", start), head.size());
        std::string_view line = head.substr(start, end - start);
        start = end + 2;
        if (lineNumber == 0) {
          const std::size_t space = line.find(' ');
          request.method = std::string(line.substr(0, space));
          request.target = std::string(line.substr(space + 1, line.rfind(' ') - space - 1));
          continue;
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimSpaces(line.substr(colon + 1));
        if (equalsIgnoreCase(name, "Authorization")) request.authorization = std::string(value);
        if (equalsIgnoreCase(name, "Content-Length")) length = std::stoul(std::string(value));
      }
      if (in_.size() < headEnd + 4 + length) return {};
      request.body = in_.substr(headEnd + 4, length);
      out_ = org_.answer(request);
      return {};
    }
    Result<std::size_t> readSome(char* into, std::size_t room, const Deadline&) override {
      const std::size_t n = std::min(room, out_.size() - sent_);
      std::copy_n(out_.data() + sent_, n, into);
      sent_ += n;
      return n;
    }
    bool idleAndOpen() const override { return false; }

   private:
    ScriptedOrg& org_;
    std::string in_;
    std::string out_;
    std::size_t sent_ = 0;
  };

  std::string answer(const Request& request) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Answer answer = answer_(request);
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) bytes += name + ": " + value + "\r\n";
    bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    return bytes + answer.body;
  }

  const Answering answer_;
  net::ConnectionPool pool_;
  net::Transport transport_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace sfprom::testing
