#include "base/log.h"

#include <unistd.h>

#include <algorithm>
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

bool isControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Appends text with its control bytes written out, so that text from outside (an org's answer, a
// user name, a URL) can neither end the entry early nor forge one of its own. Nearly every message
// holds none: it is copied whole then.
void appendEscaped(std::string& out, std::string_view text) {
  const char* end = text.data() + text.size();
  const char* control = std::find_if(text.data(), end, isControlByte);
  if (control == end) {
    out += text;
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(text.data(), control);
  for (const char* p = control; p != end; ++p) {
    char c = *p;
    if (!isControlByte(c)) {
      out += c;
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\x";
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0xf];
    }
  }
}

std::string entry(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  appendEscaped(line, message);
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
