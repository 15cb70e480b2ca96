#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace sfprom {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct LeadByte {
  std::size_t length;         // 0: cannot start a character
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

// How many bytes from text[at] on belong to the character that lead begins: lead.length when the
// character is whole and well-formed, fewer when it breaks off (at least 1).
std::size_t wellFormedPrefix(std::string_view text, std::size_t at, LeadByte lead) {
  std::size_t next = at + 1;
  while (next < at + lead.length && next < text.size()) {
    auto byte = static_cast<unsigned char>(text[next]);
    bool second = next == at + 1;
    if (byte < (second ? lead.low : 0x80) || byte > (second ? lead.high : 0xBF)) break;
    ++next;
  }
  return next - at;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0, n = text.size();
  while (i < n) {
    // Label values are mostly ASCII: step over eight such bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    LeadByte lead = classify(static_cast<unsigned char>(text[i]));
    if (lead.length == 0) return false;
    if (lead.length > 1 && wellFormedPrefix(text, i, lead) != lead.length) return false;
    i += lead.length;
  }
  return true;
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  LeadByte lead = classify(static_cast<unsigned char>(text[at]));
  if (lead.length < 2) return 0;
  return wellFormedPrefix(text, at, lead) == lead.length ? lead.length : 0;
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    LeadByte lead = classify(static_cast<unsigned char>(text[i]));
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t taken = wellFormedPrefix(text, i, lead);
    if (taken == lead.length)
      out += text.substr(i, taken);
    else
      out += kReplacement;
    i += taken;
  }
  return out;
}

}  // namespace sfprom
