// A connection's socket with time limits, for Beast's and Asio's synchronous reads and writes.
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

namespace sfprom::http {

class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  explicit TimedSocket(boost::asio::ip::tcp::socket& socket) : socket_(socket) {
    boost::system::error_code ignored;
    socket_.non_blocking(true, ignored);
  }

  void setReadDeadline(Clock::time_point at) { readDeadline_ = at; }
  void setWriteStall(std::chrono::milliseconds stall) { writeStall_ = stall; }
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() { return socket_; }
  executor_type get_executor() { return socket_.get_executor(); }

  // Bytes read so far.
  [[nodiscard]] std::uint64_t bytesRead() const { return bytesRead_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      std::size_t n = socket_.read_some(buffers, ec);
      bytesRead_ += n;
      if (!wouldBlock(ec)) return n;
      if (!waitFor(POLLIN, readDeadline_ - Clock::now(), ec)) return 0;
    }
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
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
};

}  // namespace sfprom::http
