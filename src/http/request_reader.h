// Parses one request off a connection with Beast's HTTP/1 parser, keeping the head in plain
// strings and discarding the body.
//
// Beast's own message container caps each header value at 64 KiB and throws beyond that; this one
// only knows the limit on the whole head, so any head within kRequestHeadLimit is read.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/timed_socket.h"

namespace sfprom::http {

class RequestReader final : public boost::beast::http::basic_parser<true> {
 public:
  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  int version() const { return version_; }  // 10 for HTTP/1.0, 11 for HTTP/1.1
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  // Body bytes parsed (and dropped) so far.
  std::uint64_t bodyBytes() const { return bodyBytes_; }

 private:
  using string_view = boost::beast::string_view;
  using error_code = boost::beast::error_code;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target, int version,
                       error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value, error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  std::string method_;
  std::string target_;
  int version_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::uint64_t bodyBytes_ = 0;
};

// Reads from socket, through buffer (which keeps what arrives beyond this request for the next),
// until reader holds the whole head. Errors are Beast's: end_of_stream when the client closed
// before a request began, header_limit for a head over reader's limit, another http::error for a
// malformed head, a system error when the connection broke.
[[nodiscard]] boost::beast::error_code readHead(TimedSocket& socket, boost::beast::flat_buffer& buffer,
                                                RequestReader& reader);

// Reads and parses (and so discards) some more of the body.
[[nodiscard]] boost::beast::error_code readSomeBody(TimedSocket& socket, boost::beast::flat_buffer& buffer,
                                                    RequestReader& reader);

}  // namespace sfprom::http
