#include "envfile/line_syntax.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"

namespace sfprom::envfile {

namespace {

bool isQuoteSegment(std::string_view segment) {
  return std::ranges::count(segment, '"') == 1 || std::ranges::count(segment, '\'') == 1;
}

}  // namespace

bool isBlankOrComment(std::string_view line) {
  std::string_view content = trim(line, " \n\t");
  return content.empty() || content.front() == '#';
}

std::string cutComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);

  std::vector<std::string_view> kept;
  bool quoteOpen = false;
  std::size_t start = 0;
  while (true) {
    std::size_t hash = line.find('#', start);
    std::string_view segment = line.substr(start, hash == std::string_view::npos ? line.npos : hash - start);
    if (isQuoteSegment(segment)) {
      if (quoteOpen) kept.push_back(segment);
      quoteOpen = !quoteOpen;
    }
    if (kept.empty() || quoteOpen) kept.push_back(segment);
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }

  std::string result(kept.front());
  for (std::size_t i = 1; i < kept.size(); ++i) {
    result += '#';
    result += kept[i];
  }
  return result;
}

Result<KeyValue> separate(std::string_view line) {
  std::size_t colon = line.find(':');
  std::size_t equals = line.find('=');
  std::size_t at = colon < equals ? colon : equals;  // npos compares greater than any position
  if (at == std::string_view::npos) return fail(ErrorCode::invalidArgument, "Can't separate key from value");
  return KeyValue{line.substr(0, at), line.substr(at + 1)};
}

std::string_view entryKey(std::string_view rawKey) {
  if (rawKey.starts_with("export")) rawKey.remove_prefix(6);
  return trimSpaces(rawKey);
}

}  // namespace sfprom::envfile
