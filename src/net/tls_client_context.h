// The TLS settings every outgoing connection uses: TLS 1.2 or later, the peer's certificate chain
// verified against the roots in SSL_CERT_FILE and SSL_CERT_DIR when either is set (read when a
// connection is made), else against the system's roots (OpenSSL's default certificate directory,
// or its default bundle when that directory is missing).
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "base/error.h"

namespace sfprom::net {

// The context for the roots the environment names now. Contexts are kept for the process's life,
// one per distinct pair of variables, so that each root store is read once.
[[nodiscard]] Result<std::shared_ptr<SSL_CTX>> tlsClientContext();

// The text of OpenSSL's oldest queued error on this thread (and the queue cleared), or fallback.
[[nodiscard]] std::string takeTlsError(std::string_view fallback);

}  // namespace sfprom::net
