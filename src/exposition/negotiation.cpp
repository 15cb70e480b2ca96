#include "exposition/negotiation.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"

namespace sfprom::exposition {

namespace {

constexpr std::string_view kProtoType = "application";
constexpr std::string_view kProtoSubtype = "vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";
constexpr std::string_view kTextVersion = "0.0.4";

// The white space Unicode defines, as UTF-8: the ASCII controls and space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpaceSequence(std::string_view s) {
  if (s.size() == 1) return s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r');
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() == 2) return b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0);
  if (s.size() != 3) return false;
  if (b(0) == 0xE1) return b(1) == 0x9A && b(2) == 0x80;
  if (b(0) == 0xE3) return b(1) == 0x80 && b(2) == 0x80;
  if (b(0) != 0xE2) return false;
  if (b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF;
  return b(1) == 0x81 && b(2) == 0x9F;
}

std::string_view trimWhiteSpace(std::string_view s) {
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length)
      if (isSpaceSequence(s.substr(0, length))) {
        s.remove_prefix(length);
        trimmed = true;
        break;
      }
  }
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t length = 1; length <= 3 && length <= s.size(); ++length)
      if (isSpaceSequence(s.substr(s.size() - length))) {
        s.remove_suffix(length);
        trimmed = true;
        break;
      }
  }
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A q value as a single-precision float, read as a number in decimal or hexadecimal ("0x1p-3")
// notation or as an infinity; anything else, NaN included, weighs 0. Read as it stands, untrimmed.
double parseWeight(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double sign = negative ? -1 : 1;
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity"))
    return sign * std::numeric_limits<double>::infinity();

  auto format = std::chars_format::general;
  char exponentMark = 'e';
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    format = std::chars_format::hex;
    exponentMark = 'p';
    if (text.find_first_of("pP") == std::string_view::npos)
      return 0;  // a hexadecimal mantissa needs its exponent
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return 0;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (end != text.data() + text.size()) return 0;
  if (error == std::errc::result_out_of_range) {
    auto mark = text.find_last_of(exponentMark == 'e' ? "eE" : "pP");
    bool tooSmall = mark != std::string_view::npos && mark + 1 < text.size() && text[mark + 1] == '-';
    return tooSmall ? sign * 0.0 : sign * std::numeric_limits<double>::infinity();
  }
  if (error != std::errc() || std::isnan(value)) return 0;
  if (std::abs(value) > FLT_MAX) return sign * std::numeric_limits<double>::infinity();
  return sign * static_cast<double>(static_cast<float>(value));
}

struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double weight = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // The value of the last parameter called name; "" when there is none.
  std::string_view param(std::string_view name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it)
      if (it->first == name) return it->second;
    return {};
  }
};

template <class F>
void forEachPart(std::string_view text, char separator, F&& f) {
  for (;;) {
    auto at = text.find(separator);
    f(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// A media range, or false for a part that names none (no "/", more than one, or empty).
bool parseRange(std::string_view part, MediaRange& range) {
  part = trimSpaces(part);
  auto semicolon = part.find(';');
  std::string_view media = part.substr(0, semicolon);
  auto slash = media.find('/');
  range.type = trimSpaces(media.substr(0, slash));
  if (slash == std::string_view::npos) {
    if (range.type != "*") return false;
    range.subtype = "*";
  } else {
    std::string_view subtype = media.substr(slash + 1);
    if (subtype.find('/') != std::string_view::npos) return false;
    range.subtype = trimSpaces(subtype);
  }
  if (semicolon == std::string_view::npos) return true;
  forEachPart(part.substr(semicolon + 1), ';', [&](std::string_view param) {
    auto equals = param.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view name = trimSpaces(param.substr(0, equals));
    std::string_view value = param.substr(equals + 1);
    if (name == "q")
      range.weight = parseWeight(value);
    else
      range.params.emplace_back(name, trimSpaces(value));
  });
  return true;
}

std::optional<Format> formatOf(const MediaRange& range) {
  if (range.type == kProtoType && range.subtype == kProtoSubtype && range.param("proto") == kProtoMessage) {
    std::string_view encoding = range.param("encoding");
    if (encoding == "delimited") return Format::protoDelimited;
    if (encoding == "text") return Format::protoText;
    if (encoding == "compact-text") return Format::protoCompactText;
  }
  if (range.type == "text" && range.subtype == "plain") {
    std::string_view version = range.param("version");
    if (version.empty() || version == kTextVersion) return Format::text;
  }
  return std::nullopt;
}

}  // namespace

Format negotiateFormat(std::string_view accept) {
  std::vector<MediaRange> ranges;
  forEachPart(accept, ',', [&](std::string_view part) {
    MediaRange range;
    if (parseRange(part, range)) ranges.push_back(std::move(range));
  });
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const MediaRange& a, const MediaRange& b) { return a.weight > b.weight; });
  for (const MediaRange& range : ranges)
    if (auto format = formatOf(range)) return *format;
  return Format::text;
}

std::string_view contentType(Format format) {
  switch (format) {
    case Format::text:
      return "text/plain; version=0.0.4; charset=utf-8";
    case Format::protoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
    case Format::protoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
    case Format::protoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=compact-text";
  }
  return "text/plain; version=0.0.4; charset=utf-8";
}

bool acceptsGzip(std::string_view acceptEncoding) {
  bool accepted = false;
  forEachPart(acceptEncoding, ',', [&](std::string_view part) {
    part = trimWhiteSpace(part);
    if (part == "gzip" || part.starts_with("gzip;")) accepted = true;
  });
  return accepted;
}

}  // namespace sfprom::exposition
