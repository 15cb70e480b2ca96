// Which forward proxy, if any, a request goes through, from the environment as it is when the
// request is sent:
//   - https URLs: https_proxy, else HTTPS_PROXY; http URLs: http_proxy, else HTTP_PROXY; either,
//     when its own is unset or empty: all_proxy, else ALL_PROXY;
//   - no_proxy, else NO_PROXY: a comma- or space-separated list of "*" (no proxy at all), host
//     names (matching the name and its subdomains, a leading "." allowed), addresses and address
//     ranges ("10.0.0.0/8", "fd00::/8").
// HTTP_PROXY is read in upper case too: this program's environment comes from whoever runs it and
// from its own .env file, never from a request, so it is as trustworthy as http_proxy.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "net/url.h"

namespace sfprom::net {

struct Proxy {
  Url url;                    // an http:// URL; port 1080 when it names none
  std::string authorization;  // "Basic ..." from the URL's user and password, or empty
};

// No proxy (nullopt) or the one to use; fails (invalid argument) when the variable chosen holds no
// usable http:// proxy URL, its text in the error as redactedUrl shows it.
[[nodiscard]] Result<std::optional<Proxy>> proxyFor(const Url& target);

// Whether host is exempted by a NO_PROXY list.
[[nodiscard]] bool exemptFromProxy(const std::string& host, std::string_view noProxy);

}  // namespace sfprom::net
