#include "app/web_security.h"

#include "base/log.h"
#include "config/web_config.h"

namespace sfprom::app {

Result<WebSecurity> readWebSecurity(const std::string& path, const http::BasicAuthLimits& authLimits) {
  WebSecurity security;
  if (path.empty()) return security;
  Result<config::WebConfig> web = config::loadWebConfig(path);
  if (!web) return fail(web.error().code, "SFPROM_WEB_CONFIG: " + web.error().message);
  if (web->tls) {
    auto tls = http::TlsContext::create(*web->tls);
    if (!tls) return fail(tls.error().code, "SFPROM_WEB_CONFIG: " + path + ": " + tls.error().message);
    security.tls = std::move(*tls);
  }
  if (!web->basicAuthUsers.empty()) {
    auto auth = http::BasicAuth::create(std::move(web->basicAuthUsers), authLimits);
    if (!auth) return fail(auth.error().code, "SFPROM_WEB_CONFIG: " + path + ": " + auth.error().message);
    security.auth = std::move(*auth);
  }
  return security;
}

WebSecurity loadWebSecurity(const std::string& path, const http::BasicAuthLimits& authLimits) {
  Result<WebSecurity> security = readWebSecurity(path, authLimits);
  if (!security) logFatalMessage(security.error().message);
  return std::move(*security);
}

}  // namespace sfprom::app
