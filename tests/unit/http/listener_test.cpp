#include "http/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <chrono>
#include <future>
#include <string>

#include "http/http_date.h"
#include "http/thread.h"

namespace sfprom::http {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(ListenerTest, NumbersAndServiceNames) {
  struct Case {
    const char* port;
    std::uint16_t number;
  };
  const Case kCases[] = {{"0", 0},  {"3000", 3000}, {"65535", 65535}, {"+80", 80},
                         {"-0", 0}, {"00080", 80},  {"", 0},          {"http", 80}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(resolvePort(c.port), c.number);
  }
}

TEST(ListenerTest, ErrorsNameTheAddress) {
  struct Case {
    const char* port;
    const char* error;
  };
  const Case kCases[] = {
      {"65536", "listen tcp: address 65536: invalid port"},
      {"-1", "listen tcp: address -1: invalid port"},
      {"99999999999999999999999", "listen tcp: address 99999999999999999999999: invalid port"},
      {"no-such-service", "listen tcp: address tcp/no-such-service: unknown port"},
      {"30 00", "listen tcp: address tcp/30 00: unknown port"},
      {"1:2", "listen tcp: address :1:2: too many colons in address"},
      {"[80", "listen tcp: address :[80: unexpected '[' in address"},
      {"80]", "listen tcp: address :80]: unexpected ']' in address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.port);
    Result<std::uint16_t> port = resolvePort(c.port);
    ASSERT_FALSE(port.has_value());
    EXPECT_EQ(port.error().message, c.error);
  }
}

TEST(ListenerTest, ServesIPv4ClientsOnEveryInterface) {
  net::io_context io;
  Result<tcp::acceptor> listener = listenTcp(io, "0");
  ASSERT_TRUE(listener.has_value()) << listener.error().message;
  std::uint16_t port = listener->local_endpoint().port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(listener->local_endpoint().address().is_unspecified());

  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect({net::ip::address_v4::loopback(), port}, ec);
  ASSERT_FALSE(ec) << ec.message();
  tcp::socket served(io);
  listener->accept(served, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(ListenerTest, APortInUseIsNamedInTheError) {
  net::io_context io;
  Result<tcp::acceptor> first = listenTcp(io, "0");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::string port = std::to_string(first->local_endpoint().port());
  Result<tcp::acceptor> second = listenTcp(io, port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "listen tcp :" + port + ": bind: address already in use");
}

TEST(HttpDateTest, ImfFixdateInGmt) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(httpDate(std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))), c.text);
  }
}

TEST(ThreadTest, RunsTheTaskWithTheStackAsked) {
  std::promise<int> ran;
  std::future<int> result = ran.get_future();
  // The thread owns the promise: the test may end while set_value is still returning.
  auto task = [ran = std::move(ran)]() mutable {
    char big[128 * 1024];  // more than a minimal stack, well within the one asked for
    big[sizeof big - 1] = 7;
    ran.set_value(big[sizeof big - 1]);
  };
  ASSERT_TRUE(startDetachedThread(std::move(task), 1024 * 1024));
  EXPECT_EQ(result.get(), 7);
}

}  // namespace
}  // namespace sfprom::http
