// TLS over a connected non-blocking socket, one step at a time: the one place where OpenSSL's
// handshake, read and write results are read, for the server's connections and the client's alike.
// The caller owns the socket and decides how to wait when a step says what it waits for: the
// server by its read and write limits, the client by the scrape's deadline.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

#include "base/error.h"

namespace sfprom::io {

enum class TlsWait { none, readable, writable };

enum class TlsOutcome {
  moved,   // bytes moved (a read or write), or the handshake is complete
  wait,    // nothing moved: try again once the socket is ready for `wait`
  ended,   // a read found the end of the peer's stream (close_notify, or a close where allowed)
  closed,  // the peer closed the connection in the middle of a handshake or a write
  failed,  // OpenSSL refused (a protocol error, a certificate): `reason` says why
};

struct TlsStep {
  TlsOutcome outcome = TlsOutcome::moved;
  std::size_t bytes = 0;
  TlsWait wait = TlsWait::none;
  std::string reason;  // for closed and failed: OpenSSL's reason, else the system's
};

class TlsStream {
 public:
  TlsStream() = default;
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream();

  // The client side over fd, checking the peer against host: a name (sent for SNI too) or an
  // address literal.
  [[nodiscard]] static Result<TlsStream> client(SSL_CTX* context, int fd, const std::string& host);
  // The server side over fd.
  [[nodiscard]] static Result<TlsStream> server(SSL_CTX* context, int fd);

  [[nodiscard]] TlsStep handshake();
  [[nodiscard]] TlsStep read(void* into, std::size_t room);
  [[nodiscard]] TlsStep write(const void* from, std::size_t size);

  // Whether decrypted bytes wait to be read (TLS decrypts a whole record at a time).
  [[nodiscard]] bool pending() const;
  // Sends a close_notify without waiting for the peer's.
  void shutdown();
  // The peer certificate's verification result (X509_V_OK when it verified).
  [[nodiscard]] long verifyResult() const;
  [[nodiscard]] bool active() const { return ssl_ != nullptr; }

 private:
  explicit TlsStream(SSL* ssl) : ssl_(ssl) {}
  TlsStep step(int rc, std::size_t moved);

  SSL* ssl_ = nullptr;
};

}  // namespace sfprom::io
