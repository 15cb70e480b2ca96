#include "net/answer_pump.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstring>

namespace sfprom::net {

namespace http = boost::beast::http;

std::optional<ReadFailure> pumpAnswer(Stream& stream, ResponseReader& reader, Inbound& in, bool headerOnly,
                                      const Deadline& deadline) {
  for (;;) {
    if (headerOnly ? reader.is_header_done() : reader.is_done()) return std::nullopt;
    if (in.begin < in.end) {
      boost::beast::error_code ec;
      std::size_t used =
          reader.put(boost::asio::const_buffer(in.data.data() + in.begin, in.end - in.begin), ec);
      in.begin += used;
      if (!ec && used > 0) continue;
      if (ec && ec != http::error::need_more) {
        if (reader.bodyError()) return ReadFailure{*reader.bodyError(), false};
        return ReadFailure{Error{ErrorCode::unavailable, "unreadable answer: " + ec.message()}, false};
      }
    }
    if (in.begin > 0) {
      std::memmove(in.data.data(), in.data.data() + in.begin, in.end - in.begin);
      in.end -= in.begin;
      in.begin = 0;
    }
    if (in.end == in.data.size()) {
      if (in.data.size() >= kMaxBufferBytes)
        return ReadFailure{Error{ErrorCode::unavailable, "unreadable answer: a header line is too long"},
                           false};
      in.data.resize(std::min(std::max(in.data.size() * 2, kReadBytes), kMaxBufferBytes));
    }
    Result<std::size_t> got = stream.readSome(in.data.data() + in.end, in.data.size() - in.end, deadline);
    if (!got) return ReadFailure{got.error(), true};
    if (*got == 0) {
      if (in.received == 0)
        return ReadFailure{
            Error{ErrorCode::unavailable, "the server closed the connection without answering"}, true};
      // The stream ended where this answer had not begun (after an interim 1xx answer, say): the
      // parser has nothing to finish, and must not be told to.
      if (!reader.got_some())
        return ReadFailure{Error{ErrorCode::unavailable, "the connection broke off before the answer"}, true};
      boost::beast::error_code ec;
      reader.put_eof(ec);
      if (ec && reader.bodyError()) return ReadFailure{*reader.bodyError(), false};
      if (ec || !reader.is_done())
        return ReadFailure{Error{ErrorCode::unavailable, "the answer broke off: " + ec.message()}, true};
      return std::nullopt;
    }
    in.end += *got;
    in.received += *got;
  }
}

}  // namespace sfprom::net
