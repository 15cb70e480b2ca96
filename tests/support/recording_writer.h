// A ResponseWriter that keeps what a handler wrote, for tests of handlers without a socket.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.h"

namespace sfprom::testing {

// Records the status, the headers (set before the status is sent; the last value per name) and the
// body with the size of each piece. Refuses every write after refuseAfter accepted ones, as a writer
// whose peer has gone.
class RecordingWriter final : public http::ResponseWriter {
 public:
  explicit RecordingWriter(std::optional<int> refuseAfter = std::nullopt) : refuseAfter_(refuseAfter) {}

  void setHeader(std::string_view name, std::string_view value) override {
    if (status == 0) headers[std::string(name)] = std::string(value);
  }
  void writeHeader(int code) override {
    if (status == 0) status = code;
  }
  bool write(std::string_view bytes) override {
    writeHeader(200);
    ++writes;
    if (refuseAfter_ && writes > *refuseAfter_) return false;
    body.append(bytes);
    pieces.push_back(bytes.size());
    return true;
  }

  // The header's value, or nullopt when it was not set.
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }

  int status = 0;  // 0 until sent
  std::map<std::string, std::string> headers;
  std::string body;
  std::vector<std::size_t> pieces;
  int writes = 0;

 private:
  std::optional<int> refuseAfter_;
};

inline http::Request requestFor(std::string method, std::string path, std::string target = "") {
  http::Request r;
  r.method = std::move(method);
  r.target = target.empty() ? path : std::move(target);
  r.path = std::move(path);
  if (std::size_t q = r.target.find('?'); q != std::string::npos) {
    r.hasQuery = true;
    r.rawQuery = r.target.substr(q + 1);
  }
  return r;
}

}  // namespace sfprom::testing
