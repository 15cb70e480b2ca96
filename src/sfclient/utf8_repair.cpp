#include "sfclient/utf8_repair.h"

namespace sfprom {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
  size_t length;              // 0: cannot start a character
  unsigned char low = 0x80;   // the range of the second byte, narrowed to exclude overlong forms,
  unsigned char high = 0xBF;  // surrogates and code points above U+10FFFF
};

LeadByte classify(unsigned char byte) {
  if (byte < 0x80) return {1};
  if (byte >= 0xC2 && byte <= 0xDF) return {2};
  if (byte == 0xE0) return {3, 0xA0};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3};
  if (byte == 0xF0) return {4, 0x90};
  if (byte >= 0xF1 && byte <= 0xF3) return {4};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0};
}

}  // namespace

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    LeadByte lead = classify(static_cast<unsigned char>(text[i]));
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t next = i + 1;  // the first byte not (yet) part of the character
    while (next < i + lead.length && next < text.size()) {
      auto byte = static_cast<unsigned char>(text[next]);
      bool second = next == i + 1;
      if (byte < (second ? lead.low : 0x80) || byte > (second ? lead.high : 0xBF)) break;
      ++next;
    }
    if (next == i + lead.length)
      out += text.substr(i, lead.length);
    else
      out += kReplacement;
    i = next;
  }
  return out;
}

}  // namespace sfprom
