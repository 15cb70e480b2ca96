// What the web configuration (SFPROM_WEB_CONFIG) makes of the endpoints: TLS, basic authentication.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "http/basic_auth.h"
#include "http/tls_context.h"

namespace sfprom::app {

struct WebSecurity {
  std::shared_ptr<const http::TlsContext> tls;  // null: plain HTTP
  std::shared_ptr<const http::BasicAuth> auth;  // null: no authentication
};

// Reads the file at path (nothing when path is empty); its users are checked within authLimits. The
// error, for a file that cannot be used or a certificate, key or hash in it that cannot be, begins
// "SFPROM_WEB_CONFIG: " and names the file.
[[nodiscard]] Result<WebSecurity> readWebSecurity(const std::string& path,
                                                  const http::BasicAuthLimits& authLimits);

// The same at start: the error is logged and ends the process (status 1).
[[nodiscard]] WebSecurity loadWebSecurity(const std::string& path, const http::BasicAuthLimits& authLimits);

}  // namespace sfprom::app
