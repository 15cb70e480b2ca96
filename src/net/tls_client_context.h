// The TLS settings every outgoing connection uses: TLS 1.2 or later, the peer's certificate chain
// verified against trusted roots: those in SSL_CERT_FILE and SSL_CERT_DIR when either is set (read
// when a connection is made), else the platform's, as OpenSSL was built to find them: its default
// bundle file *and* its default directory, whichever exist. (Debian links each root in the
// directory under its hash; RHEL-family systems keep bundles there and the roots in the file.)
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace sfprom::net {

struct TrustedRoots {
  std::string file;  // a PEM bundle; empty for none
  std::string dir;   // roots looked up by subject hash; empty for none
  // Named by the operator: a file or folder that cannot be read fails, rather than being skipped.
  bool required = false;
};

// SSL_CERT_FILE / SSL_CERT_DIR as the environment holds them now, when either is set; else the
// platform's default file and directory.
[[nodiscard]] TrustedRoots trustedRootsNow();

// A new client context trusting roots.
[[nodiscard]] Result<std::shared_ptr<SSL_CTX>> newTlsClientContext(const TrustedRoots& roots);

// The context for trustedRootsNow(). Contexts are kept for the process's life, one per distinct
// set of roots, so that each root store is read once.
[[nodiscard]] Result<std::shared_ptr<SSL_CTX>> tlsClientContext();

}  // namespace sfprom::net
