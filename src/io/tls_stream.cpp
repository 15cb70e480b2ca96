#include "io/tls_stream.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "io/tls_error.h"

namespace sfprom::io {

namespace {

bool isAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

Result<SSL*> newSession(SSL_CTX* context, int fd) {
  ERR_clear_error();
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    SSL_free(ssl);
    return fail(ErrorCode::resourceExhausted, takeTlsError("cannot start TLS"));
  }
  return ssl;
}

}  // namespace

TlsStream::TlsStream(TlsStream&& other) noexcept : ssl_(std::exchange(other.ssl_, nullptr)) {}

TlsStream& TlsStream::operator=(TlsStream&& other) noexcept {
  if (this != &other) {
    SSL_free(ssl_);
    ssl_ = std::exchange(other.ssl_, nullptr);
  }
  return *this;
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

Result<TlsStream> TlsStream::client(SSL_CTX* context, int fd, const std::string& host) {
  Result<SSL*> ssl = newSession(context, fd);
  if (!ssl) return std::unexpected(ssl.error());
  TlsStream stream(*ssl);
  if (isAddressLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(*ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(*ssl, host.c_str());
    SSL_set1_host(*ssl, host.c_str());
  }
  SSL_set_connect_state(*ssl);
  return stream;
}

Result<TlsStream> TlsStream::server(SSL_CTX* context, int fd) {
  Result<SSL*> ssl = newSession(context, fd);
  if (!ssl) return std::unexpected(ssl.error());
  SSL_set_accept_state(*ssl);
  return TlsStream(*ssl);
}

TlsStep TlsStream::step(int rc, std::size_t moved) {
  if (rc == 1) return TlsStep{TlsOutcome::moved, moved, TlsWait::none, {}};
  const int savedErrno = errno;
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return TlsStep{TlsOutcome::wait, 0, TlsWait::readable, {}};
    case SSL_ERROR_WANT_WRITE:
      return TlsStep{TlsOutcome::wait, 0, TlsWait::writable, {}};
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      return TlsStep{TlsOutcome::ended, 0, TlsWait::none, {}};
    case SSL_ERROR_SYSCALL: {
      std::string fallback = savedErrno != 0 ? std::strerror(savedErrno) : "the peer closed the connection";
      return TlsStep{TlsOutcome::closed, 0, TlsWait::none, takeTlsError(fallback)};
    }
    default:
      return TlsStep{TlsOutcome::failed, 0, TlsWait::none, takeTlsError("TLS failure")};
  }
}

TlsStep TlsStream::handshake() {
  ERR_clear_error();
  errno = 0;
  return step(SSL_do_handshake(ssl_), 0);
}

TlsStep TlsStream::read(void* into, std::size_t room) {
  if (room == 0) return TlsStep{};
  ERR_clear_error();
  errno = 0;
  std::size_t done = 0;
  const int rc = SSL_read_ex(ssl_, into, room, &done);
  return step(rc, done);
}

TlsStep TlsStream::write(const void* from, std::size_t size) {
  if (size == 0) return TlsStep{};
  ERR_clear_error();
  errno = 0;
  std::size_t done = 0;
  const int rc = SSL_write_ex(ssl_, from, size, &done);
  return step(rc, done);
}

bool TlsStream::pending() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

void TlsStream::shutdown() {
  if (ssl_ == nullptr) return;
  ERR_clear_error();
  (void)SSL_shutdown(ssl_);
  ERR_clear_error();
}

long TlsStream::verifyResult() const { return ssl_ == nullptr ? X509_V_OK : SSL_get_verify_result(ssl_); }

}  // namespace sfprom::io
