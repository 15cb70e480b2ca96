#include "exposition/gzip_writer.h"

namespace sfprom::exposition {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip header and trailer
constexpr int kMemoryLevel = 8;           // zlib's default
}  // namespace

GzipWriter::GzipWriter(ByteSink& downstream) : downstream_(downstream), out_(kChunk, '\0') {
  ok_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                     Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipWriter::~GzipWriter() { deflateEnd(&stream_); }

bool GzipWriter::deflateAll(std::string_view bytes, int flush) {
  if (!ok_) return false;
  // zlib's interface predates const; it never writes through next_in.
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  int status;
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
    stream_.avail_out = static_cast<uInt>(out_.size());
    status = deflate(&stream_, flush);
    if (status == Z_STREAM_ERROR) return ok_ = false;
    std::size_t produced = out_.size() - stream_.avail_out;
    if (produced > 0 && !downstream_.write(std::string_view(out_.data(), produced))) return ok_ = false;
  } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  return true;
}

bool GzipWriter::write(std::string_view bytes) {
  // avail_in is 32 bits wide; larger inputs go in slices.
  constexpr std::size_t kMaxSlice = 1u << 30;
  while (bytes.size() > kMaxSlice) {
    if (!deflateAll(bytes.substr(0, kMaxSlice), Z_NO_FLUSH)) return false;
    bytes.remove_prefix(kMaxSlice);
  }
  return bytes.empty() ? ok_ : deflateAll(bytes, Z_NO_FLUSH);
}

bool GzipWriter::finish() {
  bool finished = deflateAll({}, Z_FINISH);
  ok_ = false;  // the stream is complete; nothing may follow
  return finished;
}

}  // namespace sfprom::exposition
