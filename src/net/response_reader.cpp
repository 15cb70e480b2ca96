#include "net/response_reader.h"

#include <boost/beast/http/error.hpp>
#include <limits>

#include "base/ascii.h"

namespace sfprom::net {

namespace http = boost::beast::http;

ResponseReader::ResponseReader(BodySink* body) : body_(body) {
  header_limit(kHeaderLimit);
  // The sink bounds the body, counted after decoding. (Not boost::none: Boost 1.74 compares a
  // declared length with the limit as optionals, and every length exceeds none.)
  body_limit(std::numeric_limits<std::uint64_t>::max());
  eager(false);  // put() stops once the header is read, for the caller to look at it
  if (body_ == nullptr) skip(true);
}

void ResponseReader::on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                                     boost::beast::error_code& ec) {
  ec = http::error::bad_target;  // never called: this parser reads answers
}

void ResponseReader::on_response_impl(int code, boost::beast::string_view, int, boost::beast::error_code&) {
  status_ = code;
}

void ResponseReader::on_field_impl(http::field, boost::beast::string_view name,
                                   boost::beast::string_view value, boost::beast::error_code&) {
  std::string_view n(name.data(), name.size()), v(value.data(), value.size());
  if (equalsIgnoreCase(n, "location"))
    location_ = std::string(v);
  else if (equalsIgnoreCase(n, "content-encoding"))
    contentEncoding_ = v;
  else if (equalsIgnoreCase(n, "sforce-limit-info"))
    limitInfo_ = v;
}

void ResponseReader::failBody(Error error, boost::beast::error_code& ec) {
  bodyError_ = std::move(error);
  ec = http::error::body_limit;  // stops the parser; bodyError_ says why
}

void ResponseReader::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                       boost::beast::error_code& ec) {
  if (body_ == nullptr) return;
  std::optional<std::uint64_t> declared;
  if (length) declared = *length;
  if (Status started = body_->begin(contentEncoding_, declared); !started) failBody(started.error(), ec);
}

std::size_t ResponseReader::take(boost::beast::string_view body, boost::beast::error_code& ec) {
  if (body_ == nullptr) return body.size();
  if (Status taken = body_->add(std::string_view(body.data(), body.size())); !taken) {
    failBody(taken.error(), ec);
    return 0;
  }
  return body.size();
}

std::size_t ResponseReader::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
  return take(body, ec);
}

std::size_t ResponseReader::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                               boost::beast::error_code& ec) {
  return take(body, ec);
}

void ResponseReader::on_finish_impl(boost::beast::error_code& ec) {
  if (body_ == nullptr) return;
  if (Status finished = body_->finish(); !finished) failBody(finished.error(), ec);
}

}  // namespace sfprom::net
