// The server's connection loop and response framing, over real loopback sockets.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
// GCC 12 with the sanitizers takes the boost::optional inside Beast's parser for possibly
// uninitialised: a false alarm inside the library.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop
#include <boost/beast/http/string_body.hpp>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "http/connection.h"

namespace sfprom::http {
namespace {

namespace net = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using Response = bhttp::response<bhttp::string_body>;

std::string bodyOfSize(std::size_t n) {
  std::string body;
  for (std::size_t i = 0; i < n; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}

// Paths of the handler under test:
//   /size/N     writes a body of N bytes, in pieces of at most 1000
//   /status/N   answers status N without a body
//   /close      asks for the connection to end after the answer
//   /echo       writes back what it was given
//   /remote     writes back the client's address
//   /throw      lets an exception escape
void testHandler(ResponseWriter& w, const Request& r) {
  if (r.path.starts_with("/size/")) {
    std::string body = bodyOfSize(std::stoul(r.path.substr(6)));
    for (std::size_t at = 0; at < body.size(); at += 1000) w.write(std::string_view(body).substr(at, 1000));
  } else if (r.path.starts_with("/status/")) {
    w.writeHeader(std::stoi(r.path.substr(8)));
  } else if (r.path == "/close") {
    w.setHeader("Connection", "close");
    w.write("bye");
  } else if (r.path.starts_with("/echo")) {
    w.setHeader("Content-Length", "1");  // framing is the server's: dropped
    w.setHeader("X-Bad", "a\r\nInjected: yes");
    w.write(r.method + "|" + r.target + "|" + r.path + "|" + r.rawQuery + "|" + (r.hasQuery ? "?" : "") +
            "|" + std::string(r.header("x-ONE")));
  } else if (r.path == "/remote") {
    w.write(r.remoteAddress);
  } else if (r.path == "/throw") {
    w.write("partial");
    throw std::runtime_error("boom");
  }
}

// One connection served by serveConnection on a thread of its own, and the client's end of it.
class Connection {
 public:
  explicit Connection(Handler handler = testHandler) : handler_(std::move(handler)) {
    tcp::acceptor acceptor(io_, {net::ip::address_v4::loopback(), 0});
    client_.connect(acceptor.local_endpoint());
    tcp::socket server(io_);
    acceptor.accept(server);
    served_ = std::thread([this, s = std::move(server)]() mutable {
      auto ticket = state_.opened(s.native_handle());
      serveConnection(std::move(s), handler_, state_, ticket);
    });
  }
  ~Connection() {
    boost::system::error_code ec;
    client_.close(ec);
    served_.join();
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    net::write(client_, net::buffer(bytes), ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // The next response; nullopt when the server closed without one.
  std::optional<Response> receive(bool head = false) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.skip(head);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    bhttp::read(client_, buffer_, parser, ec);
    if (ec) return std::nullopt;
    return parser.release();
  }

  // Whether the server has closed its end (after the responses read so far).
  bool closedByServer() {
    if (buffer_.size() > 0) return false;
    char byte;
    boost::system::error_code ec;
    client_.read_some(net::buffer(&byte, 1), ec);
    return ec == net::error::eof || ec == net::error::connection_reset;
  }

  tcp::socket& client() { return client_; }

 private:
  net::io_context io_;
  Handler handler_;
  ServerState state_;
  tcp::socket client_{io_};
  boost::beast::flat_buffer buffer_;
  std::thread served_;
};

template <class Name>
std::string field(const Response& r, Name name) {
  return std::string(r[name]);
}

const RE2 kImfFixdate(
    "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
    "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT");

TEST(ConnectionTest, FramingOfAnswers) {
  struct Case {
    std::string request;
    int status;
    std::optional<std::string> contentLength;  // nullopt: no Content-Length header
    bool chunked;
    std::string body;
    std::string connection;  // the Connection header, "" when absent
    bool kept;               // the connection serves another request afterwards
  };
  const std::string host = "Host: h\r\n";
  const Case kCases[] = {
      {"GET /size/10 HTTP/1.1\r\n" + host + "\r\n", 200, "10", false, bodyOfSize(10), "", true},
      {"GET /size/0 HTTP/1.1\r\n" + host + "\r\n", 200, "0", false, bodyOfSize(0), "", true},
      {"GET /size/4096 HTTP/1.1\r\n" + host + "\r\n", 200, "4096", false, bodyOfSize(4096), "", true},
      {"GET /size/4097 HTTP/1.1\r\n" + host + "\r\n", 200, std::nullopt, true, bodyOfSize(4097), "", true},
      {"GET /size/300000 HTTP/1.1\r\n" + host + "\r\n", 200, std::nullopt, true, bodyOfSize(300000), "",
       true},
      {"HEAD /size/10 HTTP/1.1\r\n" + host + "\r\n", 200, "10", false, "", "", true},
      {"HEAD /size/0 HTTP/1.1\r\n" + host + "\r\n", 200, std::nullopt, false, "", "", true},
      {"HEAD /size/5000 HTTP/1.1\r\n" + host + "\r\n", 200, std::nullopt, false, "", "", true},
      {"GET /status/204 HTTP/1.1\r\n" + host + "\r\n", 204, std::nullopt, false, "", "", true},
      {"GET /status/299 HTTP/1.1\r\n" + host + "\r\n", 299, "0", false, "", "", true},
      {"GET /size/10 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200, "10", false, bodyOfSize(10),
       "close", false},
      {"GET /close HTTP/1.1\r\n" + host + "\r\n", 200, "3", false, "bye", "close", false},
      {"GET /size/10 HTTP/1.0\r\n\r\n", 200, "10", false, bodyOfSize(10), "", false},
      {"GET /size/10 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "10", false, bodyOfSize(10),
       "keep-alive", true},
      {"GET /size/5000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, std::nullopt, false,
       bodyOfSize(5000), "", false},
      {"POST /size/1 HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200, "1", false, bodyOfSize(1),
       "", true},
      {"POST /size/1 HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200,
       "1", false, bodyOfSize(1), "", true},
      {"POST /size/1 HTTP/1.1\r\n" + host + "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n", 200, "1",
       false, bodyOfSize(1), "close", false},
      {"POST /size/1 HTTP/1.1\r\n" + host + "Content-Length: 400000\r\n\r\n" + std::string(400000, 'x'), 200,
       "1", false, bodyOfSize(1), "close", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.substr(0, 120));
    Connection connection;
    connection.send(c.request);
    std::optional<Response> response = connection.receive(c.request.starts_with("HEAD"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), c.status);
    EXPECT_EQ(response->version(), 11);
    if (c.contentLength)
      EXPECT_EQ(field(*response, bhttp::field::content_length), *c.contentLength);
    else
      EXPECT_EQ(response->count(bhttp::field::content_length), 0u);
    EXPECT_EQ(response->chunked(), c.chunked);
    EXPECT_EQ(response->body(), c.body);
    EXPECT_EQ(field(*response, bhttp::field::connection), c.connection);
    EXPECT_TRUE(RE2::FullMatch(field(*response, bhttp::field::date), kImfFixdate));
    if (c.kept) {
      connection.send("GET /size/3 HTTP/1.1\r\nHost: h\r\n\r\n");
      std::optional<Response> next = connection.receive();
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->body(), "abc");
    } else {
      EXPECT_TRUE(connection.closedByServer());
    }
  }
}

TEST(ConnectionTest, RequestsReachTheHandlerAsSent) {
  Connection connection;
  connection.send("get /ec%68o?a=%zz&b HTTP/1.1\r\nHost: h\r\nX-One: 1\r\nx-one: 2\r\n\r\n");
  std::optional<Response> response = connection.receive();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body(), "get|/ec%68o?a=%zz&b|/echo|a=%zz&b|?|1");
  EXPECT_EQ(field(*response, bhttp::field::content_length), std::to_string(response->body().size()));
  EXPECT_EQ(field(*response, "X-Bad"), "a  Injected: yes");
  EXPECT_EQ(response->count("Injected"), 0u);

  connection.send("GET /remote HTTP/1.1\r\nHost: h\r\n\r\n");
  response = connection.receive();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body(), "127.0.0.1:" + std::to_string(connection.client().local_endpoint().port()));
}

TEST(ConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  Connection connection;
  connection.send(
      "GET /size/1 HTTP/1.1\r\nHost: h\r\n\r\n"
      "HEAD /size/2 HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /size/5000 HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /size/3 HTTP/1.1\r\nHost: h\r\n\r\n");
  for (auto [head, body] : {std::pair{false, "a"}, {true, ""}, {false, ""}, {false, "abc"}}) {
    std::optional<Response> response = connection.receive(head);
    ASSERT_TRUE(response.has_value());
    if (*body) {
      EXPECT_EQ(response->body(), body);
    }
  }
}

TEST(ConnectionTest, UnreadableRequestsAreRefusedAndTheConnectionClosed) {
  struct Case {
    std::string request;
    int status;
  };
  const Case kCases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(kRequestHeadLimit, 'x') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET metrics HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"HELLO\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nContent-Length: x\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    Connection connection;
    connection.send(c.request);
    std::optional<Response> response = connection.receive();
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->result_int(), c.status);
    EXPECT_EQ(field(*response, bhttp::field::content_type), "text/plain; charset=utf-8");
    EXPECT_EQ(field(*response, bhttp::field::connection), "close");
    EXPECT_NE(field(*response, bhttp::field::date), "");
    EXPECT_TRUE(response->body().starts_with(std::to_string(c.status)) || c.status == 501);
    EXPECT_TRUE(connection.closedByServer());
  }
}

TEST(ConnectionTest, AHeadJustWithinTheLimitIsServed) {
  Connection connection;
  std::string start = "GET /size/1 HTTP/1.1\r\nHost: h\r\nX-Big: ";
  std::size_t filler = kRequestHeadLimit - start.size() - 4 - 1;  // room for "\r\n\r\n" and a spare byte
  connection.send(start + std::string(filler, 'x') + "\r\n\r\n");
  std::optional<Response> response = connection.receive();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->result_int(), 200);
}

TEST(ConnectionTest, AFailureInTheHandlerClosesItsConnectionWithoutAnAnswer) {
  Connection connection;
  connection.send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_FALSE(connection.receive().has_value());
}

TEST(ConnectionTest, WriteReportsThePeerGone) {
  std::promise<bool> wroteUntilFalse;
  std::future<bool> outcome = wroteUntilFalse.get_future();
  std::promise<void> clientGone;
  std::shared_future<void> gone = clientGone.get_future().share();
  Connection connection([&wroteUntilFalse, gone](ResponseWriter& w, const Request&) {
    std::string piece(64 * 1024, 'x');
    w.write(piece);  // past the buffer: the head goes out
    gone.wait();
    for (int i = 0; i < 10000; ++i) {
      if (!w.write(piece)) {
        wroteUntilFalse.set_value(true);
        return;
      }
    }
    wroteUntilFalse.set_value(false);
  });
  connection.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  char some[16];
  boost::system::error_code ec;
  net::read(connection.client(), net::buffer(some), ec);
  ASSERT_FALSE(ec);
  connection.client().close();
  clientGone.set_value();
  EXPECT_TRUE(outcome.get());
}

}  // namespace
}  // namespace sfprom::http
