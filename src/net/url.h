// Absolute URLs as the HTTP client reads them: split into what it connects to and what it asks
// for, with the path and query kept exactly as written ("//services/..." stays so).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::net {

struct Url {
  std::string scheme;      // lower-case
  std::string userinfo;    // before "@" in the authority, still percent-encoded; usually empty
  std::string host;        // lower-case; an IPv6 address without its brackets
  std::uint16_t port = 0;  // as written, else the scheme's default (80, 443; 0 for other schemes)
  bool portWritten = false;
  std::string target;  // path and query as written, "/" when both are empty; never a fragment
};

// Reads scheme "://" authority, then the rest. Fails (invalid argument) on a missing or malformed
// scheme, an empty or malformed host, a port outside 1..65535, and on any space or control byte; the
// error quotes the text as redactedUrl shows it.
[[nodiscard]] Result<Url> parseUrl(std::string_view text);

// The URL a Location header names, read against base (RFC 3986 section 5, without removing dot
// segments: paths travel as written): absolute, scheme-relative ("//host/..."), absolute-path or
// relative.
[[nodiscard]] Result<Url> resolveReference(const Url& base, std::string_view reference);

// host[:port] as a Host header and a CONNECT request write it: the port only when it is not the
// scheme's default, an IPv6 address in brackets.
[[nodiscard]] std::string authorityOf(const Url& url);
// host:port, the port always written (a CONNECT target).
[[nodiscard]] std::string hostAndPort(const Url& url);
// scheme://authority + target: the absolute form of a request sent through a forward proxy.
[[nodiscard]] std::string absoluteForm(const Url& url);

// text as an error or log line may show it: the password of its user information masked
// ("https://user:***@host/..."), or the user information dropped when it holds no password (it may be
// a token then: "https://host/..."). Any text without user information comes back byte for byte. The
// text need not parse: the user information is whatever lies between the first "://" and the last
// "@" before the next "/", so a "?" or "#" that a password holds unescaped does not hide it (an "@"
// in a query with no path before it is masked too: too much rather than too little).
[[nodiscard]] std::string redactedUrl(std::string_view text);

[[nodiscard]] bool sameOrigin(const Url& a, const Url& b);
// Whether host is an IPv4 or IPv6 address rather than a name.
[[nodiscard]] bool isAddressLiteral(const std::string& host);

}  // namespace sfprom::net
