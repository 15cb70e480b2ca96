#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace sfprom {

namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes all of text to fd, resuming after partial writes and signals; gives up on any other error.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string entry(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line += message;
  line += '\n';
  return line;
}

}  // namespace

void logMessage(std::string_view message) {
  std::string line = entry(message);
  std::lock_guard lock(logMutex());
  writeAll(STDERR_FILENO, line);
}

void logFatalMessage(std::string_view message) {
  std::string line = entry(message);
  logMutex().lock();  // held until the end: no other entry may follow the fatal one
  writeAll(STDERR_FILENO, line);
  std::_Exit(1);
}

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace sfprom
