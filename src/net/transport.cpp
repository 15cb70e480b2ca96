#include "net/transport.h"

#include <chrono>
#include <string>
#include <vector>

#include "net/answer_pump.h"
#include "net/response_reader.h"
#include "net/tls_client_context.h"
#include "net/wire.h"

namespace sfprom::net {

namespace {

using Clock = Deadline::Clock;

constexpr auto kConnectTimeout = std::chrono::seconds(30);

// Asks the proxy on wire for a tunnel to url; nothing of the tunnel's own traffic is read.
Status openTunnel(Wire& wire, const Url& url, const Proxy& proxy, const Deadline& deadline) {
  const std::string proxyName = "proxy " + hostAndPort(proxy.url);
  std::string target = hostAndPort(url);
  std::string head = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (!proxy.authorization.empty()) head += "Proxy-Authorization: " + proxy.authorization + "\r\n";
  head += "\r\n";
  if (Status sent = wire.writeAll(head, deadline); !sent)
    return fail(sent.error().code, proxyName + ": " + sent.error().message);
  std::vector<char> buffer(kReadBytes);
  Inbound in{.data = buffer};
  ResponseReader reader(nullptr);
  if (std::optional<ReadFailure> failed = pumpAnswer(wire, reader, in, false, deadline))
    return fail(failed->error.code, proxyName + ": " + failed->error.message);
  if (reader.status() < 200 || reader.status() > 299)
    return fail(ErrorCode::unavailable, proxyName + " refused the tunnel to " + target + " with status " +
                                            std::to_string(reader.status()));
  if (!in.empty()) return fail(ErrorCode::unavailable, proxyName + " sent bytes before the tunnel");
  return {};
}

Result<std::unique_ptr<Stream>> dialWire(const Url& url, const std::optional<Proxy>& proxy,
                                         const Deadline& deadline) {
  const Clock::time_point connectBy = Clock::now() + kConnectTimeout;
  const Url& first = proxy ? proxy->url : url;
  Result<Wire> wire = Wire::connect(first.host, first.port, deadline, connectBy);
  if (!wire) return std::unexpected(wire.error());
  if (proxy && url.scheme == "https") {
    if (Status tunnel = openTunnel(*wire, url, *proxy, deadline); !tunnel)
      return std::unexpected(tunnel.error());
  }
  if (url.scheme == "https") {
    Result<std::shared_ptr<SSL_CTX>> context = tlsClientContext();
    if (!context) return std::unexpected(context.error());
    if (Status secured = wire->startTls(context->get(), url.host, deadline, connectBy); !secured)
      return std::unexpected(secured.error());
  }
  return std::make_unique<Wire>(std::move(*wire));
}

}  // namespace

const Transport& defaultTransport() {
  static const auto* transport = new Transport{dialWire, &processConnectionPool()};
  return *transport;
}

}  // namespace sfprom::net
