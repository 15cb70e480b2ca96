#include "base/percent_escape.h"

#include <algorithm>
#include <string>

namespace sfprom {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool standsInPath(unsigned char c) {
  if (isAsciiAlnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

bool standsInStatement(unsigned char c) {
  static constexpr std::string_view kKept = "-._~$&+:=@";
  return isAsciiAlnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c, const char* digits) {
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// text with every byte that keep refuses escaped in upper-case hexadecimal.
std::string escapeExcept(std::string_view text, bool (*keep)(unsigned char)) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (keep(c))
      out += static_cast<char>(c);
    else
      appendEscaped(out, c, "0123456789ABCDEF");
  }
  return out;
}

}  // namespace

Result<std::string> unescapePath(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      out += escaped[i];
      continue;
    }
    int high = i + 1 < escaped.size() ? hexValue(escaped[i + 1]) : -1;
    int low = i + 2 < escaped.size() ? hexValue(escaped[i + 2]) : -1;
    if (high < 0 || low < 0) {
      std::size_t end = std::min(escaped.size(), i + 3);
      return fail(ErrorCode::invalidArgument,
                  "invalid URL escape \"" + std::string(escaped.substr(i, end - i)) + "\"");
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string escapePath(std::string_view path) { return escapeExcept(path, standsInPath); }

std::string escapeStatement(std::string_view statement) { return escapeExcept(statement, standsInStatement); }

std::string escapeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x80)
      appendEscaped(out, c, "0123456789abcdef");
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string escapeFormValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isAsciiAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      appendEscaped(out, c, "0123456789ABCDEF");
  }
  return out;
}

}  // namespace sfprom
