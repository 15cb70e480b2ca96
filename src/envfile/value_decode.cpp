#include "envfile/value_decode.h"

#include "base/ascii.h"
#include "envfile/line_syntax.h"

namespace sfprom::envfile {

namespace {

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

bool quotedBy(std::string_view text, char quote) {
  return text.size() >= 2 && text.front() == quote && text.back() == quote;
}

// "\n" and "\r" become the control characters; every other pair stays for the second pass. Pairs
// never overlap, so the backslash of "\\n" escapes the second backslash, not the "n".
std::string firstPass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else {
      out += '\\';
      out += next;
    }
  }
  return out;
}

// Drops each backslash that escapes something other than "$"; the escaped character is taken as it is.
std::string secondPass(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '$') ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

std::string unescapeDoubleQuoted(std::string_view text) { return secondPass(firstPass(text)); }

std::string expandReferences(std::string_view text, const Entries& table) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size() && out.size() <= kMaxValueBytes) {
    std::size_t start = i;
    bool escaped = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
    if (escaped) ++i;
    if (text[i] != '$') {
      out += text[i++];
      continue;
    }
    ++i;
    bool paren = i < text.size() && text[i] == '(';
    if (paren) ++i;
    if (i < text.size() && text[i] == '{') ++i;
    std::size_t nameStart = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    std::string_view name = text.substr(nameStart, i - nameStart);
    if (i < text.size() && text[i] == '}') ++i;

    std::string_view reference = text.substr(start, i - start);
    if (escaped || paren) {
      out += reference.substr(1);
    } else if (!name.empty()) {
      if (auto found = table.find(name); found != table.end()) out += found->second;
    } else {
      out += reference;
    }
  }
  return out;
}

std::string decodeValue(std::string_view raw, const Entries& table) {
  std::string_view text = trimSpaces(raw);
  if (text.size() < 2) return std::string(text);
  if (quotedBy(text, '\'')) return std::string(text.substr(1, text.size() - 2));
  if (quotedBy(text, '"'))
    return expandReferences(unescapeDoubleQuoted(text.substr(1, text.size() - 2)), table);
  return expandReferences(text, table);
}

}  // namespace sfprom::envfile
