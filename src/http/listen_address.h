// Where the server listens: every local interface at a port, or one address only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::http {

struct ListenAddress {
  // Empty: every local interface, IPv6 with IPv4 mapped in where the system allows it. Otherwise an
  // IPv4 address, an IPv6 address (without its brackets) or a host name, and nothing else: an IPv6
  // address takes no IPv4 connection, not even "::".
  std::string host;
  std::string port;  // a number from 0 to 65535 or a service name the system knows (listener.h)

  // The address as it is written: ":3000", "127.0.0.1:3000", "[::1]:3000".
  [[nodiscard]] std::string text() const;
};

// Reads "host:port", "[ipv6]:port" or ":port". The port must be one the listener can resolve; the
// host an IPv4 address, an IPv6 address in brackets (a zone such as "%eth0" allowed) or a host name
// (letters, digits, "-", "_" and "."), which is looked up when listening. Errors name the problem
// only ("missing port in address", "too many colons in address; write an IPv6 address in brackets",
// "invalid port", "unknown port", ...): the caller names the setting and its value.
[[nodiscard]] Result<ListenAddress> parseListenAddress(std::string_view text);

}  // namespace sfprom::http
