#include "http/listen_address.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "http/listener.h"

namespace sfprom::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(ListenAddressTest, Accepted) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* written;
  };
  const Case kCases[] = {
      {":3000", "", "3000", ":3000"},
      {"127.0.0.1:9000", "127.0.0.1", "9000", "127.0.0.1:9000"},
      {"0.0.0.0:0", "0.0.0.0", "0", "0.0.0.0:0"},
      {"[::1]:9000", "::1", "9000", "[::1]:9000"},
      {"[::]:http", "::", "http", "[::]:http"},
      {"[fe80::1%lo]:80", "fe80::1%lo", "80", "[fe80::1%lo]:80"},
      {"localhost:9000", "localhost", "9000", "localhost:9000"},
      {"sfprom-1.example.com:9000", "sfprom-1.example.com", "9000", "sfprom-1.example.com:9000"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<ListenAddress> address = parseListenAddress(c.text);
    ASSERT_TRUE(address.has_value()) << address.error().message;
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->text(), c.written);
  }
}

TEST(ListenAddressTest, Refused) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case kCases[] = {
      {"3000", "missing port in address"},
      {"127.0.0.1", "missing port in address"},
      {"127.0.0.1:", "missing port in address"},
      {":", "missing port in address"},
      {"[::1]", "missing port in address"},
      {"[::1]:", "missing port in address"},
      {"[::1", "missing ']' in address"},
      {"[::1]9000", "unexpected text after ']' in address"},
      {"[127.0.0.1]:80", "not an IPv6 address in brackets"},
      {"[localhost]:80", "not an IPv6 address in brackets"},
      {"::1:9000", "too many colons in address; write an IPv6 address in brackets"},
      {"a b:80", "invalid host"},
      {"x/y:80", "invalid host"},
      {"127.0.0.1:65536", "invalid port"},
      {"127.0.0.1:-1", "invalid port"},
      {"127.0.0.1:no-such-service", "unknown port"},
      {"[::1]:80]", "unknown port"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Result<ListenAddress> address = parseListenAddress(c.text);
    ASSERT_FALSE(address.has_value());
    EXPECT_EQ(address.error().message, c.error);
  }
}

// Whether a client reaches the listener from loopback address from.
bool reaches(net::io_context& io, tcp::acceptor& listener, const net::ip::address& from) {
  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect({from, listener.local_endpoint().port()}, ec);
  return !ec;
}

bool hasIPv6Loopback(net::io_context& io) {
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) probe.bind({net::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(ListenAddressTest, ListensAtThatAddressOnly) {
  net::io_context io;
  const net::ip::address v4 = net::ip::address_v4::loopback(), v6 = net::ip::address_v6::loopback();
  const bool ipv6 = hasIPv6Loopback(io);
  struct Case {
    ListenAddress address;
    bool v4, v6;
    bool needsIPv6;
  };
  const Case kCases[] = {
      {{"127.0.0.1", "0"}, true, false, false},
      {{"", "0"}, true, ipv6, false},
      {{"::1", "0"}, false, true, true},
      {{"::", "0"}, false, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address.text());
    if (c.needsIPv6 && !ipv6) continue;
    Result<tcp::acceptor> listener = listenTcp(io, c.address);
    ASSERT_TRUE(listener.has_value()) << listener.error().message;
    EXPECT_EQ(reaches(io, *listener, v4), c.v4);
    if (ipv6) {
      EXPECT_EQ(reaches(io, *listener, v6), c.v6);
    }
  }
}

TEST(ListenAddressTest, ErrorsNameTheAddressAsWritten) {
  net::io_context io;
  Result<tcp::acceptor> first = listenTcp(io, ListenAddress{"127.0.0.1", "0"});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::string port = std::to_string(first->local_endpoint().port());
  Result<tcp::acceptor> second = listenTcp(io, ListenAddress{"127.0.0.1", port});
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  // 192.0.2.0/24 is for documentation: no interface of a test machine holds it.
  Result<tcp::acceptor> foreign = listenTcp(io, ListenAddress{"192.0.2.1", "0"});
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().message, "listen tcp 192.0.2.1:0: bind: cannot assign requested address");
}

}  // namespace
}  // namespace sfprom::http
