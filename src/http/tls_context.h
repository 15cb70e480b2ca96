// The server side of TLS: the certificate and key a listener presents and what it asks of clients,
// loaded once at start into an OpenSSL context that every connection shares.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

#include "base/error.h"

namespace sfprom::http {

// Which client certificates are asked for and checked (the names of the shared web configuration
// of Prometheus exporters).
enum class ClientAuth {
  noClientCert,                // none asked for
  requestClientCert,           // asked for, not required, not verified
  requireAnyClientCert,        // required, not verified
  verifyClientCertIfGiven,     // not required; verified against the client CAs when given
  requireAndVerifyClientCert,  // required and verified against the client CAs
};

struct TlsSettings {
  std::filesystem::path certFile;      // PEM: the certificate, then any intermediates
  std::filesystem::path keyFile;       // PEM: its private key
  std::filesystem::path clientCaFile;  // PEM: the CAs client certificates must chain to
  ClientAuth clientAuth = ClientAuth::noClientCert;
  int minVersion = TLS1_2_VERSION;  // TLS1_VERSION .. TLS1_3_VERSION
};

class TlsContext {
 public:
  // Loads the files and checks that key and certificate match. The error names the file and
  // OpenSSL's reason.
  [[nodiscard]] static Result<std::shared_ptr<const TlsContext>> create(const TlsSettings& settings);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // For SSL_new; the context itself is never changed after create.
  [[nodiscard]] SSL_CTX* native() const { return context_; }

 private:
  explicit TlsContext(SSL_CTX* context) : context_(context) {}
  SSL_CTX* context_;
};

}  // namespace sfprom::http
