#include "net/proxy_choice.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/percent_escape.h"

namespace sfprom::net {

namespace {

const char* firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  return nullptr;
}

std::string basicCredentials(std::string_view userinfo) {
  std::size_t colon = userinfo.find(':');
  Result<std::string> user = unescapePath(userinfo.substr(0, colon));
  Result<std::string> password =
      unescapePath(colon == std::string_view::npos ? std::string_view{} : userinfo.substr(colon + 1));
  std::string plain =
      (user ? *user : std::string(userinfo.substr(0, colon))) + ":" + (password ? *password : std::string{});
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

// Whether address lies in the range "address/bits".
bool inRange(const std::string& host, std::string_view range) {
  std::size_t slash = range.find('/');
  std::string network(trim(range.substr(0, slash), "[]"));
  unsigned char a[16], b[16];
  int family = network.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  if (inet_pton(family, network.c_str(), b) != 1 || inet_pton(family, host.c_str(), a) != 1) return false;
  unsigned total = family == AF_INET6 ? 128 : 32, bits = total;
  if (slash != std::string_view::npos) {
    std::string_view digits = range.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (ec != std::errc{} || end != digits.data() + digits.size() || bits > total) return false;
  }
  for (unsigned i = 0; i < bits; ++i)
    if (((a[i / 8] ^ b[i / 8]) >> (7 - i % 8)) & 1) return false;
  return true;
}

}  // namespace

bool exemptFromProxy(const std::string& host, std::string_view noProxy) {
  while (!noProxy.empty()) {
    std::size_t end = noProxy.find_first_of(", ");
    std::string_view entry = noProxy.substr(0, end);
    noProxy.remove_prefix(end == std::string_view::npos ? noProxy.size() : end + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (isAddressLiteral(host)) {
      if (inRange(host, entry)) return true;
      continue;
    }
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (equalsIgnoreCase(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        equalsIgnoreCase(std::string_view(host).substr(host.size() - entry.size()), entry))
      return true;
  }
  return false;
}

Result<std::optional<Proxy>> proxyFor(const Url& target) {
  const char* chosen = target.scheme == "https"  ? firstSet({"https_proxy", "HTTPS_PROXY"})
                       : target.scheme == "http" ? firstSet({"http_proxy", "HTTP_PROXY"})
                                                 : nullptr;
  if (chosen == nullptr) chosen = firstSet({"all_proxy", "ALL_PROXY"});
  if (chosen == nullptr) return std::nullopt;
  if (const char* noProxy = firstSet({"no_proxy", "NO_PROXY"});
      noProxy != nullptr && exemptFromProxy(target.host, noProxy))
    return std::nullopt;
  std::string text = chosen;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  Result<Url> url = parseUrl(text);
  if (!url) return fail(ErrorCode::invalidArgument, "proxy: " + url.error().message);
  if (url->scheme != "http")
    return fail(ErrorCode::invalidArgument,
                "proxy \"" + redactedUrl(chosen) + "\": only http:// proxies are supported");
  if (!url->portWritten) url->port = 1080;
  Proxy proxy{.url = std::move(*url), .authorization = {}};
  if (!proxy.url.userinfo.empty()) proxy.authorization = basicCredentials(proxy.url.userinfo);
  return proxy;
}

}  // namespace sfprom::net
