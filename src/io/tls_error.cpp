#include "io/tls_error.h"

#include <openssl/err.h>

namespace sfprom::io {

std::string takeTlsError(std::string_view fallback) {
  std::string reason;
  while (unsigned long code = ERR_get_error()) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    reason = text;
  }
  return reason.empty() ? std::string(fallback) : reason;
}

}  // namespace sfprom::io
