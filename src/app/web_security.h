// What the web configuration (SFPROM_WEB_CONFIG) makes of the endpoints: TLS, basic authentication.
#pragma once

#include <memory>
#include <string>

#include "http/basic_auth.h"
#include "http/tls_context.h"

namespace sfprom::app {

struct WebSecurity {
  std::shared_ptr<const http::TlsContext> tls;  // null: plain HTTP
  std::shared_ptr<const http::BasicAuth> auth;  // null: no authentication
};

// Loads the file at path (nothing when path is empty); its users are checked within authLimits. A
// file that cannot be used, or a certificate, key or hash in it that cannot be, is logged with the
// file named and ends the process (status 1).
[[nodiscard]] WebSecurity loadWebSecurity(const std::string& path, const http::BasicAuthLimits& authLimits);

}  // namespace sfprom::app
