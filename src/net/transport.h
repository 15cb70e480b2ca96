// How the HTTP client reaches servers: a way to open a new connection (through a proxy when one is
// chosen) and the pool idle connections wait in. The default is the real one: TCP, TLS for https,
// CONNECT tunnels through proxies, and the process-wide pool. Tests and fuzz targets hand in
// scripted peers and a pool of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/deadline.h"
#include "base/error.h"
#include "net/connection_pool.h"
#include "net/proxy_choice.h"
#include "net/stream.h"
#include "net/url.h"

namespace sfprom::net {

struct Transport {
  // A new connection ready for an HTTP request to url: to the proxy and through a tunnel when one
  // is used, TLS for https; the connect time-out, the handshake and the tunnel within 30 s and the
  // deadline.
  using Dial = std::function<Result<std::unique_ptr<Stream>>(
      const Url& url, const std::optional<Proxy>& proxy, const Deadline& deadline)>;
  Dial dial;
  ConnectionPool* pool = nullptr;  // never null in a usable transport
};

// Real connections (wire.h) and the process's pool.
[[nodiscard]] const Transport& defaultTransport();

}  // namespace sfprom::net
