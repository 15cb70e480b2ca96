// The server's side of ResponseWriter: frames one answer on a connection's socket.
//
// The body is held back in a buffer of kBufferSize bytes. An answer whose whole body fits there
// when the handler returns goes out with Content-Length; once the body outgrows it, the head is sent
// and the rest streams with chunked coding (HTTP/1.1) or until the connection closes (HTTP/1.0).
// HEAD answers carry the head alone, with the Content-Length a GET would have had when the body was
// short and not empty. Every answer carries a Date.
//
// Content-Length and Transfer-Encoding belong to the server: values a handler sets are dropped.
// A handler's "Connection: close" is honoured.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "http/handler.h"
#include "http/timed_socket.h"

namespace sfprom::http {

// What of the request shapes the framing of its answer.
struct Framing {
  bool head = false;      // a HEAD request: nothing but the head goes out
  bool http11 = true;     // the client speaks HTTP/1.1 or later and so understands chunked coding
  bool keepAlive = true;  // the client wants the connection kept, and it is fit for another request
};

class ServerResponse final : public ResponseWriter {
 public:
  static constexpr std::size_t kBufferSize = 4096;

  ServerResponse(TimedSocket& socket, Framing framing);

  void setHeader(std::string_view name, std::string_view value) override;
  // Throws std::invalid_argument for a status outside 100..999: a programming error, which the
  // connection turns into a logged, closed connection.
  void writeHeader(int status) override;
  bool write(std::string_view bytes) override;

  // Completes the answer once the handler has returned. True when the connection may carry the
  // next request: the client wants that, every byte went out and the framing allows it.
  [[nodiscard]] bool finish();

 private:
  enum class BodyMode { none, length, chunked, untilClose };

  bool sendHead(bool complete, std::string_view more);
  bool sendBody(std::string_view more);
  template <class Buffers>
  bool send(const Buffers& buffers);

  TimedSocket& socket_;
  Framing framing_;
  boost::beast::http::response_header<> head_;
  int status_ = 0;  // 0 until writeHeader
  bool headSent_ = false;
  bool broken_ = false;
  BodyMode mode_ = BodyMode::none;
  std::string buffer_;
};

}  // namespace sfprom::http
