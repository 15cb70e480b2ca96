#include "exposition/exposition.h"

#include <string>

#include "exposition/proto_exposition.h"
#include "exposition/text_exposition.h"

namespace sfprom::exposition {

using metrics::Family;
using metrics::Sample;

namespace {

class PieceBuffer {
 public:
  explicit PieceBuffer(ByteSink& sink) : sink_(sink) { buffer_.reserve(kPieceSize + kPieceSize / 4); }

  std::string& text() { return buffer_; }

  [[nodiscard]] bool flushIfFull() { return buffer_.size() < kPieceSize || flush(); }

  [[nodiscard]] bool flush() {
    if (buffer_.empty()) return true;
    bool written = sink_.write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  ByteSink& sink_;
  std::string buffer_;
};

}  // namespace

bool encode(Format format, std::span<const Family> families, ByteSink& sink) {
  PieceBuffer piece(sink);
  for (const Family& family : families) {
    switch (format) {
      case Format::text:
        appendTextHeader(piece.text(), family);
        for (const Sample& sample : family.samples) {
          appendTextSample(piece.text(), family, sample);
          if (!piece.flushIfFull()) return false;
        }
        break;
      case Format::protoDelimited:
        appendDelimited(piece.text(), family);
        break;
      case Format::protoText:
        appendProtoText(piece.text(), family);
        break;
      case Format::protoCompactText:
        appendCompactText(piece.text(), family);
        break;
    }
    if (!piece.flushIfFull()) return false;
  }
  return piece.flush();
}

}  // namespace sfprom::exposition
