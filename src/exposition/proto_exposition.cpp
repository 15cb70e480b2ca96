#include "exposition/proto_exposition.h"

#include <google/protobuf/arena.h>

#include <cstdint>

#include "metrics/proto_model.h"

namespace sfprom::exposition {

using metrics::Family;

namespace {

// A family of thousands of samples is thousands of small messages and strings: an arena
// allocates them in a few blocks and frees them at once.
template <class Write>
void withMessage(const Family& family, Write&& write) {
  google::protobuf::Arena arena;
  auto* message = google::protobuf::Arena::CreateMessage<io::prometheus::client::MetricFamily>(&arena);
  metrics::fillProto(*message, family);
  write(*message);
}

}  // namespace

void appendDelimited(std::string& out, const Family& family) {
  withMessage(family, [&](const io::prometheus::client::MetricFamily& message) {
    std::uint64_t length = message.ByteSizeLong();
    while (length >= 0x80) {
      out += static_cast<char>((length & 0x7F) | 0x80);
      length >>= 7;
    }
    out += static_cast<char>(length);
    message.AppendToString(&out);
  });
}

void appendProtoText(std::string& out, const Family& family) {
  withMessage(family, [&](const auto& message) { out += metrics::multiLineText(message); });
  out += '\n';
}

void appendCompactText(std::string& out, const Family& family) {
  withMessage(family, [&](const auto& message) { out += metrics::oneLineText(message); });
  out += '\n';
}

}  // namespace sfprom::exposition
