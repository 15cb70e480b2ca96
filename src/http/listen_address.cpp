#include "http/listen_address.h"

#include <boost/asio/ip/address.hpp>
#include <boost/system/error_code.hpp>

#include "http/listener.h"

namespace sfprom::http {

namespace {

// The bytes a host name may hold; the resolver judges the rest when listening.
bool isHostName(std::string_view host) {
  for (char c : host) {
    bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

std::string ListenAddress::text() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

Result<ListenAddress> parseListenAddress(std::string_view text) {
  auto refused = [](std::string reason) { return fail(ErrorCode::invalidArgument, std::move(reason)); };
  ListenAddress address;
  std::string_view rest;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return refused("missing ']' in address");
    address.host = std::string(text.substr(1, close - 1));
    rest = text.substr(close + 1);
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(address.host, ec);
    if (ec) return refused("not an IPv6 address in brackets");
    if (rest.empty()) return refused("missing port in address");
    if (!rest.starts_with(':')) return refused("unexpected text after ']' in address");
    address.port = std::string(rest.substr(1));
  } else {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return refused("missing port in address");
    std::string_view host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos)
      return refused("too many colons in address; write an IPv6 address in brackets");
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(host), ec);
    if (ec && !isHostName(host)) return refused("invalid host");
    address.host = std::string(host);
    address.port = std::string(text.substr(colon + 1));
  }
  if (address.port.empty()) return refused("missing port in address");
  if (Result<std::uint16_t> port = portNumberOf(address.port); !port) return std::unexpected(port.error());
  return address;
}

}  // namespace sfprom::http
