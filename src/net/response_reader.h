// Reads one HTTP/1.x answer from the bytes of a connection with Beast's parser: the status, the
// few header fields the client acts on, and the body into a BodySink as it arrives (unchunked and
// decoded on the way, never held twice).
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/body_sink.h"

namespace sfprom::net {

class ResponseReader : public boost::beast::http::basic_parser<false> {
 public:
  static constexpr std::uint32_t kHeaderLimit = 64 * 1024;

  // body receives the body; null for an answer that has none to read (to a CONNECT request).
  explicit ResponseReader(BodySink* body);

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const std::optional<std::string>& location() const { return location_; }
  [[nodiscard]] const std::string& limitInfo() const { return limitInfo_; }
  // Why the body could not be taken (too long, corrupt compression) when put() failed for it.
  [[nodiscard]] const std::optional<Error>& bodyError() const { return bodyError_; }

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view, boost::beast::string_view, int,
                       boost::beast::error_code& ec) override;
  void on_response_impl(int code, boost::beast::string_view, int, boost::beast::error_code&) override;
  void on_field_impl(boost::beast::http::field, boost::beast::string_view name,
                     boost::beast::string_view value, boost::beast::error_code&) override;
  void on_header_impl(boost::beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::beast::error_code& ec) override;
  std::size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, boost::beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  std::size_t take(boost::beast::string_view body, boost::beast::error_code& ec);
  void failBody(Error error, boost::beast::error_code& ec);

  BodySink* body_;
  int status_ = 0;
  std::optional<std::string> location_;
  std::string contentEncoding_;
  std::string limitInfo_;
  std::optional<Error> bodyError_;
};

}  // namespace sfprom::net
