#include "sfclient/statement_escape.h"

namespace sfprom {

namespace {

bool staysUnescaped(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kKept = "-._~$&+:=@";
  return kKept.find(c) != std::string_view::npos;
}

}  // namespace

std::string escapeStatement(std::string_view statement) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(statement.size() * 3);
  for (char c : statement) {
    if (staysUnescaped(c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace sfprom
