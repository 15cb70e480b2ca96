#include "net/body_sink.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"

namespace sfprom::net {

namespace {

// From this size on a body gets room for the whole limit at once: it is then copied at most once
// while it grows, and never held twice (a string doubling its room would copy it each time, and
// for an instant hold the old and the new copy: up to twice the limit).
constexpr std::size_t kRoomForAllFrom = std::size_t{16} << 20;
constexpr std::size_t kInflateStep = std::size_t{16} << 10;
// A gzip answer up to this size on the wire is held whole and decoded in one step once it is
// complete (libdeflate: two to three times zlib's speed, and its checksum runs on the vector
// unit); a larger one is decoded by zlib as it arrives.
constexpr std::size_t kWholeUpTo = std::size_t{4} << 20;
constexpr std::size_t kGzipHeaderBytes = 10;
constexpr std::size_t kGzipTrailerBytes = 8;
// gzip's flag for a header checksum, which the one-step decoder skips without checking it.
constexpr unsigned char kHeaderChecksumFlag = 0x02;

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

BodySink::~BodySink() {
  if (inflating_) inflateEnd(&stream_);
}

Status BodySink::tooLong() const {
  return fail(ErrorCode::resourceExhausted, "answer larger than " + std::to_string(maxBytes_) + " bytes");
}

Status BodySink::begin(std::string_view contentEncoding, std::optional<std::uint64_t> wireLength) {
  contentEncoding = trim(contentEncoding, " \t");
  const bool gzip = equalsIgnoreCase(contentEncoding, "gzip") || equalsIgnoreCase(contentEncoding, "x-gzip");
  const bool deflate = equalsIgnoreCase(contentEncoding, "deflate");
  if (gzip) {
    holdingWhole_ = true;
    if (wireLength && *wireLength <= kWholeUpTo) compressed_.reserve(*wireLength);
    return {};
  }
  if (deflate) return startInflating(false);
  wireLength_ = wireLength;  // the body's own size: room for it at once
  return {};
}

Status BodySink::startInflating(bool gzip) {
  // gzip framing only, or (deflate) zlib or gzip framing told apart by the header.
  if (inflateInit2(&stream_, gzip ? 15 + 16 : 15 + 32) != Z_OK)
    return fail(ErrorCode::resourceExhausted, "cannot start decompressing the answer");
  inflating_ = true;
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
  body_.reserve(withSlack(room));
}

std::size_t BodySink::withSlack(std::size_t room) const {
  return room <= maxBytes_ - std::min(maxBytes_, kDecoderSlack) ? room + kDecoderSlack : room;
}

Status BodySink::add(std::string_view wireBytes) {
  if (holdingWhole_) {
    if (wireBytes.size() <= kWholeUpTo - compressed_.size()) {
      compressed_.append(wireBytes);
      return {};
    }
    if (Status streaming = streamHeld(); !streaming) return streaming;
  }
  if (!inflating_) {
    if (wireBytes.size() > maxBytes_ - body_.size()) return tooLong();
    makeRoom(wireBytes.size());
    body_.append(wireBytes);
    return {};
  }
  return inflateSome(wireBytes);
}

Status BodySink::streamHeld() {
  holdingWhole_ = false;
  const std::string held = std::move(compressed_);
  compressed_ = {};
  if (Status started = startInflating(true); !started) return started;
  return inflateSome(held);
}

bool BodySink::decodedWhole() {
  const std::string_view in = compressed_;
  if (in.size() < kGzipHeaderBytes + kGzipTrailerBytes) return false;
  if ((static_cast<unsigned char>(in[3]) & kHeaderChecksumFlag) != 0) return false;
  // The trailer's size of the decoded member (modulo 2^32) is the room to make. A stream followed
  // by other bytes, or a size that lies, ends in too little room; zlib then has its say.
  std::uint32_t size = 0;
  for (std::size_t k = 0; k < 4; ++k)
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[in.size() - 4 + k])) << (8 * k);
  if (size > maxBytes_) return false;
  const std::unique_ptr<libdeflate_decompressor, DecompressorFree> decoder(libdeflate_alloc_decompressor());
  if (!decoder) return false;
  body_.reserve(withSlack(size));
  libdeflate_result result = LIBDEFLATE_BAD_DATA;
  body_.resize_and_overwrite(size, [&](char* data, std::size_t room) {
    std::size_t made = 0;
    result = libdeflate_gzip_decompress_ex(decoder.get(), in.data(), in.size(), data, room, nullptr, &made);
    return result == LIBDEFLATE_SUCCESS ? made : 0;
  });
  return result == LIBDEFLATE_SUCCESS;
}

Status BodySink::inflateSome(std::string_view wireBytes) {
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
  if (holdingWhole_) {
    if (decodedWhole()) {
      holdingWhole_ = false;
      compressed_ = {};
      return {};
    }
    // Not decoded in one step: zlib reads it again, for its own verdict and error.
    body_.clear();
    if (Status streamed = streamHeld(); !streamed) return streamed;
  }
  if (inflating_ && !streamEnded_)
    return fail(ErrorCode::unavailable, "compressed answer ends before its end");
  return {};
}

}  // namespace sfprom::net
