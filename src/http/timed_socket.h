// A connection's socket with time limits, for Beast's and Asio's synchronous reads and writes,
// speaking plain TCP or, once startTls has succeeded, TLS over it.
//
// A read waits for data at most until the read deadline; a write waits for the peer to take bytes
// at most the write stall each time it has to wait. Either limit, when reached, fails the operation
// with boost::beast::error::timeout. The socket is put in non-blocking mode: only these waits wait.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "http/tls_context.h"
#include "io/tls_error.h"

namespace sfprom::http {

class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  explicit TimedSocket(boost::asio::ip::tcp::socket& socket) : socket_(socket) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~TimedSocket() { SSL_free(tls_); }
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  // Runs the server side of a TLS handshake with context, within the read deadline; on success
  // every later read and write goes through TLS. The error says why the handshake failed.
  [[nodiscard]] Status startTls(const TlsContext& context) {
    tls_ = SSL_new(context.native());
    if (tls_ == nullptr || SSL_set_fd(tls_, socket_.native_handle()) != 1)
      return fail(ErrorCode::resourceExhausted, io::takeTlsError());
    SSL_set_accept_state(tls_);
    for (;;) {
      ERR_clear_error();
      const int rc = SSL_do_handshake(tls_);
      if (rc == 1) return {};
      boost::system::error_code ec;
      const int why = SSL_get_error(tls_, rc);
      if (why == SSL_ERROR_WANT_READ && waitFor(POLLIN, readDeadline_ - Clock::now(), ec)) continue;
      if (why == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT, writeStall_, ec)) continue;
      if (ec) return fail(ErrorCode::deadlineExceeded, "handshake: " + ec.message());
      if (why == SSL_ERROR_SYSCALL || why == SSL_ERROR_ZERO_RETURN)
        return fail(ErrorCode::unavailable, "handshake: the client closed the connection");
      return fail(ErrorCode::invalidArgument, io::takeTlsError());
    }
  }

  [[nodiscard]] bool tls() const { return tls_ != nullptr; }
  // Whether bytes already received wait to be read (TLS decrypts a whole record at a time).
  [[nodiscard]] bool pending() const { return tls_ != nullptr && SSL_pending(tls_) > 0; }

  // Tells the client that no more data follow (TLS close_notify), without waiting for its answer.
  void closeTls() {
    if (tls_ == nullptr) return;
    ERR_clear_error();
    (void)SSL_shutdown(tls_);
    ERR_clear_error();
  }

  void setReadDeadline(Clock::time_point at) { readDeadline_ = at; }
  void setWriteStall(std::chrono::milliseconds stall) { writeStall_ = stall; }
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  // Bytes read so far.
  [[nodiscard]] std::uint64_t bytesRead() const { return bytesRead_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (tls_ != nullptr) {
      const boost::asio::mutable_buffer first = firstBuffer<boost::asio::mutable_buffer>(buffers);
      return tlsTransfer(first.data(), first.size(), true, ec);
    }
    for (;;) {
      std::size_t n = socket_.read_some(buffers, ec);
      bytesRead_ += n;
      if (!wouldBlock(ec)) return n;
      if (!waitFor(POLLIN, readDeadline_ - Clock::now(), ec)) return 0;
    }
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (tls_ != nullptr) {
      const boost::asio::const_buffer first = firstBuffer<boost::asio::const_buffer>(buffers);
      return tlsTransfer(const_cast<void*>(first.data()), first.size(), false, ec);
    }
    for (;;) {
      std::size_t n = socket_.write_some(buffers, ec);
      if (!wouldBlock(ec)) return n;
      if (!waitFor(POLLOUT, writeStall_, ec)) return 0;
    }
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  // The first non-empty buffer of a sequence (an empty one when all are): TLS moves one at a time.
  template <class Buffer, class Buffers>
  static Buffer firstBuffer(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it)
      if (Buffer buffer(*it); buffer.size() > 0) return buffer;
    return Buffer();
  }

  // One SSL_read_ex (reading) or SSL_write_ex into or from data, waiting as the plain calls do.
  std::size_t tlsTransfer(void* data, std::size_t size, bool reading, boost::system::error_code& ec) {
    ec = {};
    if (size == 0) return 0;
    for (;;) {
      ERR_clear_error();
      std::size_t done = 0;
      const int rc = reading ? SSL_read_ex(tls_, data, size, &done) : SSL_write_ex(tls_, data, size, &done);
      if (rc == 1) {
        if (reading) bytesRead_ += done;
        return done;
      }
      const int why = SSL_get_error(tls_, rc);
      if (why == SSL_ERROR_WANT_READ) {
        if (!waitFor(POLLIN, reading ? readDeadline_ - Clock::now() : Clock::duration(writeStall_), ec))
          return 0;
        continue;
      }
      if (why == SSL_ERROR_WANT_WRITE) {
        if (!waitFor(POLLOUT, writeStall_, ec)) return 0;
        continue;
      }
      ERR_clear_error();
      // A close_notify, or (with SSL_OP_IGNORE_UNEXPECTED_EOF) a close without one, ends the stream.
      ec = why == SSL_ERROR_ZERO_RETURN ? boost::system::error_code(boost::asio::error::eof)
                                        : boost::system::error_code(boost::asio::error::connection_reset);
      return 0;
    }
  }

  static bool wouldBlock(const boost::system::error_code& ec) {
    return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
  }

  // Waits until the socket is ready for events or left has passed; false (with ec set) on timeout.
  bool waitFor(short events, Clock::duration left, boost::system::error_code& ec) {
    for (;;) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      if (ms <= 0) {
        ec = boost::beast::error::timeout;
        return false;
      }
      pollfd state{socket_.native_handle(), events, 0};
      Clock::time_point started = Clock::now();
      int n = ::poll(&state, 1, static_cast<int>(std::min<long long>(ms, 1'000'000'000)));
      if (n > 0) {
        ec = {};
        return true;
      }
      if (n < 0 && errno != EINTR) {
        ec = boost::system::error_code(errno, boost::system::system_category());
        return false;
      }
      left -= Clock::now() - started;
    }
  }

  boost::asio::ip::tcp::socket& socket_;
  Clock::time_point readDeadline_ = Clock::time_point::max();
  std::chrono::milliseconds writeStall_{60'000};
  std::uint64_t bytesRead_ = 0;
  SSL* tls_ = nullptr;  // set by startTls
};

}  // namespace sfprom::http
