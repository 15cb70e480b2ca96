#include "http/listener.h"

#include <netdb.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cctype>
#include <optional>
#include <string>

namespace sfprom::http {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Digits, after an optional sign, read as a port number; nullopt when port is no number at all.
std::optional<long long> portNumber(std::string_view port) {
  bool negative = false;
  if (!port.empty() && (port[0] == '+' || port[0] == '-')) {
    negative = port[0] == '-';
    port.remove_prefix(1);
  }
  long long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + (c - '0'), 1LL << 32);  // large enough to be out of range, and no overflow
  }
  return negative ? -value : value;
}

std::optional<std::uint16_t> lookupService(std::string_view name) {
  std::string service(name);
  servent entry{};
  servent* found = nullptr;
  std::array<char, 4096> scratch{};
  if (getservbyname_r(service.c_str(), "tcp", &entry, scratch.data(), scratch.size(), &found) != 0 ||
      found == nullptr)
    return std::nullopt;
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

}  // namespace

std::string reasonText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Result<std::uint16_t> portNumberOf(std::string_view port) {
  std::optional<long long> number = portNumber(port);
  if (!number) {
    std::optional<std::uint16_t> service = lookupService(port);
    if (!service) return fail(ErrorCode::invalidArgument, "unknown port");
    return *service;
  }
  if (*number < 0 || *number > 65535) return fail(ErrorCode::invalidArgument, "invalid port");
  return static_cast<std::uint16_t>(*number);
}

Result<std::uint16_t> resolvePort(std::string_view port) {
  std::string address = ":" + std::string(port);
  if (port.find(':') != std::string_view::npos)
    return fail(ErrorCode::invalidArgument,
                "listen tcp: address " + address + ": too many colons in address");
  if (port.find('[') != std::string_view::npos)
    return fail(ErrorCode::invalidArgument, "listen tcp: address " + address + ": unexpected '[' in address");
  if (port.find(']') != std::string_view::npos)
    return fail(ErrorCode::invalidArgument, "listen tcp: address " + address + ": unexpected ']' in address");

  Result<std::uint16_t> number = portNumberOf(port);
  if (number) return number;
  // A name is reported as the service it was looked up as, a number as it was written.
  if (!portNumber(port))
    return fail(ErrorCode::invalidArgument,
                "listen tcp: address tcp/" + std::string(port) + ": unknown port");
  return fail(ErrorCode::invalidArgument, "listen tcp: address " + std::string(port) + ": invalid port");
}

Result<tcp::acceptor> listenTcp(net::io_context& io, std::string_view port) {
  Result<std::uint16_t> number = resolvePort(port);
  if (!number) return std::unexpected(number.error());
  std::string address = ":" + std::to_string(*number);
  auto failed = [&](const char* operation, const boost::system::error_code& ec) {
    return fail(ErrorCode::invalidArgument,
                "listen tcp " + address + ": " + operation + ": " + reasonText(ec));
  };

  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  bool dualStack = false;
  acceptor.open(tcp::v6(), ec);
  if (!ec) {
    acceptor.set_option(net::ip::v6_only(false), ec);
    dualStack = !ec;
    if (!dualStack) acceptor.close(ec);
  }
  if (!dualStack) {
    acceptor.open(tcp::v4(), ec);
    if (ec) return failed("socket", ec);
  }
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failed("setsockopt", ec);
  net::ip::address any =
      dualStack ? net::ip::address(net::ip::address_v6::any()) : net::ip::address(net::ip::address_v4::any());
  acceptor.bind(tcp::endpoint(any, *number), ec);
  if (ec) return failed("bind", ec);
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen", ec);
  return acceptor;
}

Result<tcp::acceptor> listenTcp(net::io_context& io, const ListenAddress& address) {
  if (address.host.empty()) return listenTcp(io, address.port);
  const std::string written = address.text();
  auto failed = [&](const std::string& what) {
    return fail(ErrorCode::invalidArgument, "listen tcp " + written + ": " + what);
  };
  Result<std::uint16_t> number = portNumberOf(address.port);
  if (!number) return failed(number.error().message);

  boost::system::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(address.host, ec), *number);
  if (ec) {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(address.host, std::to_string(*number), tcp::resolver::numeric_service, ec);
    if (ec) return failed("lookup " + address.host + ": " + reasonText(ec));
    if (found.empty()) return failed("lookup " + address.host + ": no address");
    endpoint = found.begin()->endpoint();
  }

  tcp::acceptor acceptor(io);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed("socket: " + reasonText(ec));
  // "::" means IPv6 only here: the address was chosen, and IPv4 was not.
  if (endpoint.address().is_v6()) acceptor.set_option(net::ip::v6_only(true), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failed("setsockopt: " + reasonText(ec));
  acceptor.bind(endpoint, ec);
  if (ec) return failed("bind: " + reasonText(ec));
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen: " + reasonText(ec));
  return acceptor;
}

}  // namespace sfprom::http
