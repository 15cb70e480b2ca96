// A connection's socket with time limits, for Beast's and Asio's synchronous reads and writes,
// speaking plain TCP or, once startTls has succeeded, TLS over it.
//
// A read waits for data at most until the read deadline; a write waits for the peer to take bytes
// at most the write stall each time it has to wait. Either limit, when reached, fails the operation
// with boost::beast::error::timeout. The socket is put in non-blocking mode: only these waits wait.
#pragma once

#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

#include "http/tls_context.h"
#include "io/tls_stream.h"

namespace sfprom::http {

class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  explicit TimedSocket(boost::asio::ip::tcp::socket& socket) : socket_(socket) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }
  ~TimedSocket() = default;
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;

  // Runs the server side of a TLS handshake with context, within the read deadline; on success
  // every later read and write goes through TLS. The error says why the handshake failed.
  [[nodiscard]] Status startTls(const TlsContext& context) {
    Result<io::TlsStream> made = io::TlsStream::server(context.native(), socket_.native_handle());
    if (!made) return std::unexpected(made.error());
    tls_ = std::move(*made);
    for (;;) {
      const io::TlsStep step = tls_.handshake();
      if (step.outcome == io::TlsOutcome::moved) return {};
      boost::system::error_code ec;
      if (step.wait == io::TlsWait::readable && waitFor(POLLIN, readDeadline_ - Clock::now(), ec)) continue;
      if (step.wait == io::TlsWait::writable && waitFor(POLLOUT, writeStall_, ec)) continue;
      if (ec) return fail(ErrorCode::deadlineExceeded, "handshake: " + ec.message());
      if (step.outcome == io::TlsOutcome::closed || step.outcome == io::TlsOutcome::ended)
        return fail(ErrorCode::unavailable, "handshake: the client closed the connection");
      return fail(ErrorCode::invalidArgument, step.reason);
    }
  }

  [[nodiscard]] bool tls() const { return tls_.active(); }
  // Whether bytes already received wait to be read (TLS decrypts a whole record at a time).
  [[nodiscard]] bool pending() const { return tls_.pending(); }

  // Tells the client that no more data follow (TLS close_notify), without waiting for its answer.
  void closeTls() { tls_.shutdown(); }

  void setReadDeadline(Clock::time_point at) { readDeadline_ = at; }
  void setWriteStall(std::chrono::milliseconds stall) { writeStall_ = stall; }
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  // Bytes read so far.
  [[nodiscard]] std::uint64_t bytesRead() const { return bytesRead_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (tls_.active()) {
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
    if (tls_.active()) {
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

  // One TLS read (reading) or write into or from data, waiting as the plain calls do.
  std::size_t tlsTransfer(void* data, std::size_t size, bool reading, boost::system::error_code& ec) {
    ec = {};
    if (size == 0) return 0;
    for (;;) {
      const io::TlsStep step = reading ? tls_.read(data, size) : tls_.write(data, size);
      if (step.outcome == io::TlsOutcome::moved) {
        if (reading) bytesRead_ += step.bytes;
        return step.bytes;
      }
      if (step.wait == io::TlsWait::readable) {
        if (!waitFor(POLLIN, reading ? readDeadline_ - Clock::now() : Clock::duration(writeStall_), ec))
          return 0;
        continue;
      }
      if (step.wait == io::TlsWait::writable) {
        if (!waitFor(POLLOUT, writeStall_, ec)) return 0;
        continue;
      }
      // A close_notify, or (with SSL_OP_IGNORE_UNEXPECTED_EOF) a close without one, ends the stream.
      ec = step.outcome == io::TlsOutcome::ended
               ? boost::system::error_code(boost::asio::error::eof)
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
  io::TlsStream tls_;  // active once startTls has begun
};

}  // namespace sfprom::http
