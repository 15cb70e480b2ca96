#include "http/tls_context.h"

#include <openssl/err.h>

#include <string>

#include "io/tls_error.h"

namespace sfprom::http {

namespace {

Error failure(const std::string& what) {
  return Error{ErrorCode::invalidArgument, what + ": " + io::takeTlsError()};
}

int verifyMode(ClientAuth auth) {
  switch (auth) {
    case ClientAuth::noClientCert:
      return SSL_VERIFY_NONE;
    case ClientAuth::requestClientCert:
    case ClientAuth::verifyClientCertIfGiven:
      return SSL_VERIFY_PEER;
    case ClientAuth::requireAnyClientCert:
    case ClientAuth::requireAndVerifyClientCert:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  return SSL_VERIFY_NONE;
}

bool verifies(ClientAuth auth) {
  return auth == ClientAuth::verifyClientCertIfGiven || auth == ClientAuth::requireAndVerifyClientCert;
}

// Accepts whatever certificate the client shows: the modes that ask for one without checking it.
int acceptAny(int, X509_STORE_CTX*) { return 1; }

}  // namespace

Result<std::shared_ptr<const TlsContext>> TlsContext::create(const TlsSettings& settings) {
  ERR_clear_error();
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) return std::unexpected(failure("TLS context"));
  std::shared_ptr<const TlsContext> owned(new TlsContext(context));

  if (SSL_CTX_set_min_proto_version(context, settings.minVersion) != 1)
    return std::unexpected(failure("min_version"));
  const std::string cert = settings.certFile.string(), key = settings.keyFile.string();
  if (SSL_CTX_use_certificate_chain_file(context, cert.c_str()) != 1)
    return std::unexpected(failure("cert_file " + cert));
  if (SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1)
    return std::unexpected(failure("key_file " + key));
  if (SSL_CTX_check_private_key(context) != 1)
    return std::unexpected(failure("key_file " + key + " does not match cert_file " + cert));

  if (verifies(settings.clientAuth)) {
    const std::string cas = settings.clientCaFile.string();
    if (SSL_CTX_load_verify_locations(context, cas.c_str(), nullptr) != 1)
      return std::unexpected(failure("client_ca_file " + cas));
    // The CAs named to the client, so that it picks a certificate they signed.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(cas.c_str());
    if (names == nullptr) return std::unexpected(failure("client_ca_file " + cas));
    SSL_CTX_set_client_CA_list(context, names);
    SSL_CTX_set_verify(context, verifyMode(settings.clientAuth), nullptr);
  } else {
    SSL_CTX_set_verify(context, verifyMode(settings.clientAuth),
                       settings.clientAuth == ClientAuth::noClientCert ? nullptr : acceptAny);
  }
  // Connections are short-lived and few: no session cache to guard.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write may be taken in part, and retried from another address, as Asio's writes do.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  return owned;
}

TlsContext::~TlsContext() { SSL_CTX_free(context_); }

}  // namespace sfprom::http
