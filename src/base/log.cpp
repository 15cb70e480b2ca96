#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace sfprom {

namespace {

std::mutex& logMutex() {
  static std::mutex mutex;
  return mutex;
}

// Set once at start; atomics all the same, so that a record written meanwhile reads either choice.
std::atomic<LogFormat> chosenFormat{LogFormat::plain};
std::atomic<LogLevel> chosenLevel{LogLevel::info};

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

std::string line(LogLevel level, std::string_view message, const LogFields& fields) {
  return encodeLogRecord(chosenFormat.load(std::memory_order_relaxed),
                         LogRecord{std::chrono::system_clock::now(), level, message, fields});
}

}  // namespace

void configureLog(const LogSettings& settings) {
  chosenFormat.store(settings.format, std::memory_order_relaxed);
  chosenLevel.store(settings.level, std::memory_order_relaxed);
}

bool logWrites(LogLevel level) { return level >= chosenLevel.load(std::memory_order_relaxed); }

void logRecord(LogLevel level, std::string_view message, const LogFields& fields) {
  if (!logWrites(level)) return;
  std::string text = line(level, message, fields);
  std::lock_guard lock(logMutex());
  writeAll(STDERR_FILENO, text);
}

void logFatalRecord(std::string_view message, const LogFields& fields) {
  std::string text = line(LogLevel::error, message, fields);
  logMutex().lock();  // held until the end: no other record may follow the fatal one
  writeAll(STDERR_FILENO, text);
  std::_Exit(1);
}

void logMessage(std::string_view message) { logRecord(LogLevel::info, message); }

void logFatalMessage(std::string_view message) { logFatalRecord(message); }

void writeStdout(std::string_view text) { writeAll(STDOUT_FILENO, text); }

}  // namespace sfprom
