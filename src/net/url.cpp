#include "net/url.h"

#include <arpa/inet.h>

#include <charconv>

#include "base/ascii.h"

namespace sfprom::net {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::uint16_t defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// Length of a scheme at the start of text followed by ":", or 0.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() &&
         (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  return i < text.size() && text[i] == ':' ? i : 0;
}

bool isHostByte(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '%' || c == '~' || c == '!' ||
         c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' ||
         c == ';' || c == '=';
}

Result<Url> malformed(std::string_view text, std::string_view why) {
  return fail(ErrorCode::invalidArgument, "parse \"" + redactedUrl(text) + "\": " + std::string(why));
}

Status readAuthority(std::string_view authority, Url& url, std::string_view text) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(malformed(text, "bad IPv6 address").error());
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return std::unexpected(malformed(text, "bad port").error());
    if (!after.empty()) port = after.substr(1);
    in6_addr address;
    if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1)
      return std::unexpected(malformed(text, "bad IPv6 address").error());
  } else if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(malformed(text, "no host").error());
  if (!authority.starts_with('['))
    for (char c : host)
      if (!isHostByte(c)) return std::unexpected(malformed(text, "bad host name").error());
  url.host.reserve(host.size());
  for (char c : host) url.host += toLowerAscii(c);
  url.port = defaultPort(url.scheme);
  if (!port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
      return std::unexpected(malformed(text, "bad port").error());
    url.port = static_cast<std::uint16_t>(value);
    url.portWritten = true;
  }
  return {};
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return malformed(text, "space or control byte");
  std::size_t schemeEnd = schemeLength(text);
  if (schemeEnd == 0) return malformed(text, "no scheme");
  if (text.substr(schemeEnd, 3) != "://") return malformed(text, "no \"//\" after the scheme");
  Url url;
  for (char c : text.substr(0, schemeEnd)) url.scheme += toLowerAscii(c);
  std::string_view rest = text.substr(schemeEnd + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  if (authorityEnd == std::string_view::npos) authorityEnd = rest.size();
  if (Status read = readAuthority(rest.substr(0, authorityEnd), url, text); !read)
    return std::unexpected(read.error());
  std::string_view target = rest.substr(authorityEnd);
  target = target.substr(0, target.find('#'));
  url.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);
  return url;
}

Result<Url> resolveReference(const Url& base, std::string_view reference) {
  reference = trim(reference, " \t");
  if (schemeLength(reference) != 0) return parseUrl(reference);
  if (reference.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(reference));
  Url url = base;
  url.userinfo.clear();
  reference = reference.substr(0, reference.find('#'));
  for (char c : reference)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
      return malformed(reference, "space or control byte");
  if (reference.starts_with('/')) {
    url.target = reference;
  } else if (reference.empty()) {
    // the same resource
  } else if (reference.starts_with('?')) {
    url.target = base.target.substr(0, base.target.find('?')) + std::string(reference);
  } else {
    std::string path = base.target.substr(0, base.target.find('?'));
    url.target = path.substr(0, path.rfind('/') + 1) + std::string(reference);
  }
  return url;
}

std::string authorityOf(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return url.port == defaultPort(url.scheme) ? host : host + ":" + std::to_string(url.port);
}

std::string hostAndPort(const Url& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return host + ":" + std::to_string(url.port);
}

std::string absoluteForm(const Url& url) { return url.scheme + "://" + authorityOf(url) + url.target; }

std::string redactedUrl(std::string_view text) {
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return std::string(text);
  start += 3;
  std::string_view authority = text.substr(start, text.find('/', start) - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string_view userinfo = authority.substr(0, at);
  std::string redacted(text.substr(0, start));
  if (std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
    redacted += userinfo.substr(0, colon);
    redacted += ":***@";
  }
  redacted += text.substr(start + at + 1);
  return redacted;
}

bool sameOrigin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool isAddressLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace sfprom::net
