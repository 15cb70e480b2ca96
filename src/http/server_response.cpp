#include "http/server_response.h"

#include <algorithm>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_cat.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <chrono>
#include <stdexcept>

#include "base/ascii.h"
#include "http/beast_text.h"
#include "http/http_date.h"

namespace sfprom::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

bool bodyAllowedForStatus(int status) { return !(status < 200 || status == 204 || status == 304); }

bool isTokenChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isFieldName(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](unsigned char c) { return isTokenChar(c); });
}

bool hasToken(std::string_view list, std::string_view token) {
  for (auto item : bhttp::token_list{toBeast(list)})
    if (equalsIgnoreCase(toStd(item), token)) return true;
  return false;
}

}  // namespace

ServerResponse::ServerResponse(TimedSocket& socket, Framing framing) : socket_(socket), framing_(framing) {
  head_.version(11);
}

void ServerResponse::setHeader(std::string_view name, std::string_view value) {
  if (status_ != 0 || !isFieldName(name)) return;
  if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Transfer-Encoding")) return;
  // A line break in a value would let it forge headers of its own.
  std::string clean(value);
  std::ranges::replace(clean, '\r', ' ');
  std::ranges::replace(clean, '\n', ' ');
  head_.set(toBeast(name), clean);
}

void ServerResponse::writeHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999)
    throw std::invalid_argument("invalid status code " + std::to_string(status));
  status_ = status;
  head_.result(static_cast<unsigned>(status));
  if (bhttp::obsolete_reason(head_.result()) == "<unknown-status>")
    head_.reason("status code " + std::to_string(status));
}

bool ServerResponse::write(std::string_view bytes) {
  if (status_ == 0) writeHeader(200);
  if (broken_ || !bodyAllowedForStatus(status_)) return false;
  if (!headSent_) {
    if (buffer_.size() + bytes.size() <= kBufferSize) {
      buffer_ += bytes;
      return true;
    }
    return sendHead(false, bytes);
  }
  return sendBody(bytes);
}

bool ServerResponse::finish() {
  if (status_ == 0) writeHeader(200);
  if (!headSent_) {
    sendHead(true, {});
  } else if (!broken_ && mode_ == BodyMode::chunked) {
    if (buffer_.empty())
      send(bhttp::make_chunk_last());
    else
      send(beast::buffers_cat(bhttp::make_chunk(net::buffer(buffer_)), bhttp::make_chunk_last()));
  } else if (!broken_ && mode_ == BodyMode::untilClose && !buffer_.empty()) {
    send(net::buffer(buffer_));
  }
  buffer_.clear();
  return !broken_ && framing_.keepAlive;
}

bool ServerResponse::sendHead(bool complete, std::string_view more) {
  headSent_ = true;
  bool bodyAllowed = bodyAllowedForStatus(status_);
  bool lengthSent = false;
  if (framing_.head || !bodyAllowed) {
    mode_ = BodyMode::none;
    if (complete && framing_.head && bodyAllowed && !buffer_.empty()) {
      head_.set(bhttp::field::content_length, std::to_string(buffer_.size()));
      lengthSent = true;
    }
  } else if (complete) {
    mode_ = BodyMode::length;
    head_.set(bhttp::field::content_length, std::to_string(buffer_.size()));
    lengthSent = true;
  } else if (framing_.http11) {
    mode_ = BodyMode::chunked;
    head_.set(bhttp::field::transfer_encoding, "chunked");
  } else {
    mode_ = BodyMode::untilClose;  // an HTTP/1.0 client knows no other way to find the end
    framing_.keepAlive = false;
  }

  // HTTP/1.0 keeps a connection only on request, and only when the answer's length says where it ends.
  if (!framing_.http11 && !lengthSent) framing_.keepAlive = false;
  if (hasToken(toStd(head_[bhttp::field::connection]), "close")) framing_.keepAlive = false;
  head_.erase(bhttp::field::connection);
  if (!framing_.keepAlive && framing_.http11)
    head_.set(bhttp::field::connection, "close");
  else if (framing_.keepAlive && !framing_.http11)
    head_.set(bhttp::field::connection, "keep-alive");
  if (head_.count(bhttp::field::date) == 0)
    head_.set(bhttp::field::date, httpDate(std::chrono::system_clock::now()));

  bhttp::fields::writer headBytes(head_, head_.version(), head_.result_int());
  bool sent = false;
  switch (mode_) {
    case BodyMode::none:
      sent = send(headBytes.get());
      break;
    case BodyMode::length:
      sent = send(beast::buffers_cat(headBytes.get(), net::buffer(buffer_)));
      break;
    case BodyMode::chunked:
      sent = send(beast::buffers_cat(
          headBytes.get(), bhttp::make_chunk(beast::buffers_cat(net::buffer(buffer_), net::buffer(more)))));
      break;
    case BodyMode::untilClose:
      sent = send(beast::buffers_cat(headBytes.get(), net::buffer(buffer_), net::buffer(more)));
      break;
  }
  buffer_.clear();
  return sent;
}

bool ServerResponse::sendBody(std::string_view more) {
  if (broken_) return false;
  if (mode_ == BodyMode::none) return true;  // HEAD: the body is discarded
  if (buffer_.size() + more.size() <= kBufferSize) {
    buffer_ += more;
    return true;
  }
  bool sent = mode_ == BodyMode::chunked
                  ? send(bhttp::make_chunk(beast::buffers_cat(net::buffer(buffer_), net::buffer(more))))
                  : send(beast::buffers_cat(net::buffer(buffer_), net::buffer(more)));
  buffer_.clear();
  return sent;
}

template <class Buffers>
bool ServerResponse::send(const Buffers& buffers) {
  boost::system::error_code ec;
  net::write(socket_, buffers, ec);
  if (ec) broken_ = true;
  return !ec;
}

}  // namespace sfprom::http
