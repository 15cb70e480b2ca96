// The listening socket: TCP on every local interface at a configured port, or at one address.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "http/listen_address.h"

namespace sfprom::http {

// The number behind a port setting: decimal digits (with an optional sign) for a number from 0 to
// 65535, or a service name the system knows for TCP. Errors read like
// "listen tcp: address 99999: invalid port".
[[nodiscard]] Result<std::uint16_t> resolvePort(std::string_view port);

// The same number for a port that stands after a host; its error is the reason alone: "invalid
// port", "unknown port".
[[nodiscard]] Result<std::uint16_t> portNumberOf(std::string_view port);

// Listens at ":" + port: "[::]" with IPv4 mapped in where the system allows it, "0.0.0.0" where it
// has no IPv6. An error names the operation, the network, the address and the system's reason, as
// "listen tcp :3000: bind: address already in use". io must outlive the acceptor.
[[nodiscard]] Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io,
                                                               std::string_view port);

// Listens at address: without a host, as listenTcp(io, address.port); with one, at that address
// only (a host name at the first address the system's resolver gives for it), an IPv6 address
// taking no IPv4 connection. Errors name the address as written, as "listen tcp 127.0.0.1:3000:
// bind: address already in use" or "listen tcp example.invalid:80: lookup example.invalid: " and
// the resolver's reason.
[[nodiscard]] Result<boost::asio::ip::tcp::acceptor> listenTcp(boost::asio::io_context& io,
                                                               const ListenAddress& address);

// The system's text for ec, as one clause of a longer message: "address already in use".
std::string reasonText(const boost::system::error_code& ec);

}  // namespace sfprom::http
