// With the sanitizers' instrumentation GCC 12 takes the boost::optional inside Beast's parser for
// possibly uninitialised: a false alarm inside the library, silenced for its headers alone.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "http/request_reader.h"

#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop

namespace sfprom::http {

void RequestReader::on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                                    int version, error_code&) {
  method_.assign(method.data(), method.size());
  target_.assign(target.data(), target.size());
  version_ = version;
}

void RequestReader::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code&) {
  headers_.emplace_back(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
}

std::size_t RequestReader::on_body_impl(string_view body, error_code&) {
  bodyBytes_ += body.size();
  return body.size();
}

std::size_t RequestReader::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  bodyBytes_ += body.size();
  return body.size();
}

boost::beast::error_code readHead(TimedSocket& socket, boost::beast::flat_buffer& buffer,
                                  RequestReader& reader) {
  boost::beast::error_code ec;
  boost::beast::http::read_header(socket, buffer, reader, ec);
  return ec;
}

boost::beast::error_code readSomeBody(TimedSocket& socket, boost::beast::flat_buffer& buffer,
                                      RequestReader& reader) {
  boost::beast::error_code ec;
  boost::beast::http::read_some(socket, buffer, reader, ec);
  return ec;
}

}  // namespace sfprom::http
