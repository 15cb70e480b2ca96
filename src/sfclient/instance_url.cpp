#include "sfclient/instance_url.h"

#include <optional>

namespace sfprom::sfclient {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool wellFormedBytes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return false;
    if (text[i] == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
  }
  return true;
}

// The scheme, "" when text is a relative reference, nullopt when text cannot be a URL.
std::optional<std::string> schemeOf(std::string_view text) {
  size_t end = text.find_first_of(":/?#");
  if (end == std::string_view::npos || text[end] != ':') return std::string();
  if (end == 0) return std::nullopt;  // "://host": a scheme separator with no scheme
  if (!isAlpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, end)) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

bool validHostByte(char c) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=%:[]";
  return isAlpha(c) || isDigit(c) || static_cast<unsigned char>(c) >= 0x80 ||
         kAllowed.find(c) != kAllowed.npos;
}

// hostport is "host", "host:port", "[v6]" or "[v6]:port"; the port, when present, is digits only.
bool validHostPort(std::string_view hostport) {
  for (char c : hostport)
    if (!validHostByte(c)) return false;
  size_t portStart;
  if (hostport.starts_with('[')) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 == hostport.size()) return true;
    if (hostport[close + 1] != ':') return false;
    portStart = close + 2;
  } else {
    size_t colon = hostport.rfind(':');
    if (colon == std::string_view::npos) return true;
    portStart = colon + 1;
  }
  for (char c : hostport.substr(portStart))
    if (!isDigit(c)) return false;
  return true;
}

}  // namespace

std::string instanceUrlOf(std::string_view serverUrl) {
  const std::string unparsable(kUnparsableInstanceUrl);
  if (!wellFormedBytes(serverUrl)) return unparsable;
  std::optional<std::string> scheme = schemeOf(serverUrl);
  if (!scheme) return unparsable;

  std::string_view rest = serverUrl.substr(scheme->empty() ? 0 : scheme->size() + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string_view hostport;
  if (rest.starts_with("//")) {
    size_t pathStart = rest.find('/', 2);
    std::string_view authority =
        rest.substr(2, pathStart == std::string_view::npos ? std::string_view::npos : pathStart - 2);
    size_t at = authority.rfind('@');
    hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (!validHostPort(hostport)) return unparsable;
  }
  return *scheme + "://" + std::string(hostport);
}

Result<std::string> checkedInstanceUrl(std::string_view instanceUrl, std::string_view loginUrl,
                                       std::string_view what) {
  auto refuse = [&](std::string_view why) {
    return fail(ErrorCode::malformedAnswer, std::string(what) + " refused: " + std::string(why));
  };
  for (char c : instanceUrl)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return refuse("it holds a control character or space");
  std::optional<std::string> scheme = schemeOf(instanceUrl);
  bool plainAllowed = schemeOf(loginUrl) == std::optional<std::string>("http");
  if (!scheme || (*scheme != "https" && !(*scheme == "http" && plainAllowed)))
    return refuse(plainAllowed ? "not an http or https URL" : "not an https URL");
  std::string_view rest = instanceUrl.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return refuse("it names no host");
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  if (authority.find('@') != std::string_view::npos) return refuse("it holds user information");
  std::string normal = instanceUrlOf(instanceUrl);
  if (normal == kUnparsableInstanceUrl || normal.size() == scheme->size() + 3)
    return refuse("it names no valid host");
  return normal;
}

}  // namespace sfprom::sfclient
