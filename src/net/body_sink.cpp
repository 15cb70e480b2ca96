#include "net/body_sink.h"

#include <algorithm>

#include "base/ascii.h"

namespace sfprom::net {

namespace {

// From this size on a body gets room for the whole limit at once: it is then copied at most once
// while it grows, and never held twice (a string doubling its room would copy it each time, and
// for an instant hold the old and the new copy: up to twice the limit).
constexpr std::size_t kRoomForAllFrom = std::size_t{16} << 20;
constexpr std::size_t kInflateStep = std::size_t{16} << 10;

}  // namespace

BodySink::~BodySink() {
  if (inflating_) inflateEnd(&stream_);
}

Status BodySink::tooLong() const {
  return fail(ErrorCode::resourceExhausted, "answer larger than " + std::to_string(maxBytes_) + " bytes");
}

Status BodySink::begin(std::string_view contentEncoding, std::optional<std::uint64_t> wireLength) {
  contentEncoding = trim(contentEncoding, " \t");
  bool gzip = equalsIgnoreCase(contentEncoding, "gzip") || equalsIgnoreCase(contentEncoding, "x-gzip");
  bool deflate = equalsIgnoreCase(contentEncoding, "deflate");
  if (gzip || deflate) {
    // gzip framing only, or (deflate) zlib or gzip framing told apart by the header.
    if (inflateInit2(&stream_, gzip ? 15 + 16 : 15 + 32) != Z_OK)
      return fail(ErrorCode::resourceExhausted, "cannot start decompressing the answer");
    inflating_ = true;
  } else {
    wireLength_ = wireLength;  // the body's own size: room for it at once
  }
  return {};
}

void BodySink::makeRoom(std::size_t more) {
  const std::size_t needed = body_.size() + more;
  if (needed <= body_.capacity()) return;
  // Growing by half keeps the room unused at the end below a third of it (doubling: a half),
  // for a few more copies of what is already there.
  std::size_t room = std::max(needed, body_.capacity() + body_.capacity() / 2);
  if (body_.empty() && wireLength_ && *wireLength_ > 0)
    room = std::max(needed, static_cast<std::size_t>(std::min<std::uint64_t>(*wireLength_, maxBytes_)));
  if (room >= kRoomForAllFrom) room = std::max(needed, maxBytes_);
  room = std::min(room, maxBytes_);
  body_.reserve(room <= maxBytes_ - std::min(maxBytes_, kDecoderSlack) ? room + kDecoderSlack : room);
}

Status BodySink::add(std::string_view wireBytes) {
  if (!inflating_) {
    if (wireBytes.size() > maxBytes_ - body_.size()) return tooLong();
    makeRoom(wireBytes.size());
    body_.append(wireBytes);
    return {};
  }
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wireBytes.data()));
  stream_.avail_in = static_cast<uInt>(wireBytes.size());
  while (stream_.avail_in > 0 && !streamEnded_) {
    const uInt inBefore = stream_.avail_in;
    const std::size_t room = maxBytes_ - body_.size();
    int result = Z_OK;
    std::size_t made = 0;
    if (room == 0) {
      // Full to the limit: the body is too long only if the stream holds one more byte.
      char probe;
      stream_.next_out = reinterpret_cast<Bytef*>(&probe);
      stream_.avail_out = 1;
      result = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.avail_out == 0) return tooLong();
    } else {
      const std::size_t step = std::min(kInflateStep, room);
      makeRoom(step);
      body_.resize_and_overwrite(body_.size() + step, [&](char* data, std::size_t size) {
        const std::size_t start = size - step;
        stream_.next_out = reinterpret_cast<Bytef*>(data + start);
        stream_.avail_out = static_cast<uInt>(step);
        result = inflate(&stream_, Z_NO_FLUSH);
        made = step - stream_.avail_out;
        return start + made;
      });
    }
    if (result == Z_STREAM_END) {
      streamEnded_ = true;  // anything after the stream is ignored
    } else if ((result != Z_OK && result != Z_BUF_ERROR) || (made == 0 && stream_.avail_in == inBefore)) {
      return fail(ErrorCode::unavailable, std::string("corrupt compressed answer: ") +
                                              (stream_.msg != nullptr ? stream_.msg : "no progress"));
    }
  }
  return {};
}

Status BodySink::finish() {
  if (inflating_ && !streamEnded_)
    return fail(ErrorCode::unavailable, "compressed answer ends before its end");
  return {};
}

}  // namespace sfprom::net
