// A ResponseWriter that keeps what a handler wrote, for tests of handlers without a socket.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "http/handler.h"

namespace sfprom::http::testing {

class RecordingWriter final : public ResponseWriter {
 public:
  void setHeader(std::string_view name, std::string_view value) override {
    if (status == 0) headers[std::string(name)] = value;
  }
  void writeHeader(int code) override {
    if (status == 0) status = code;
  }
  bool write(std::string_view bytes) override {
    writeHeader(200);
    body += bytes;
    return true;
  }

  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }

  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
};

inline Request requestFor(std::string method, std::string path, std::string target = "") {
  Request r;
  r.method = std::move(method);
  r.target = target.empty() ? path : std::move(target);
  r.path = std::move(path);
  if (std::size_t q = r.target.find('?'); q != std::string::npos) {
    r.hasQuery = true;
    r.rawQuery = r.target.substr(q + 1);
  }
  return r;
}

}  // namespace sfprom::http::testing
