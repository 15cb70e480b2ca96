// The process-wide log on standard error, and the standard-output writer.
//
// An entry is "YYYY/MM/DD HH:MM:SS message\n" in local time. The message is the operands' texts
// joined by exactly one space, whatever they are (so an empty first operand leaves a leading space).
// Text operands go in as they are; numbers as appendNumber writes them; an Error gives its message. An entry
// goes out in one write(2) under the log's lock, so entries of concurrent threads never mix.
//
// An entry is always one line: a control byte inside the message (0x00-0x1f, 0x7f) is written as
// "\n", "\r", "\t" or "\xNN" (two lower-case hex digits), so that no text from outside (an org's
// answer, a token refusal, a user name, a URL) can end the entry early or forge another. Every other
// byte, a backslash included, goes out as it is.
//
// logFatal writes its entry the same way and then ends the process at once with exit status 1,
// without running static destructors while other threads still work.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/number_format.h"

namespace sfprom {

namespace logdetail {
inline void append(std::string& out, std::string_view text) { out += text; }
inline void append(std::string& out, const char* text) { out += text; }
inline void append(std::string& out, const std::string& text) { out += text; }
inline void append(std::string& out, const Error& error) { out += error.message; }
inline void append(std::string& out, bool flag) { out += flag ? "true" : "false"; }
template <class N>
requires(std::integral<N> || std::floating_point<N>) &&
    (!std::same_as<N, bool>)void append(std::string& out, N number) {
  if constexpr (std::integral<N>)
    out += std::to_string(number);
  else
    appendNumber(out, static_cast<double>(number));
}

template <class... Operands>
std::string join(const Operands&... operands) {
  std::string message;
  bool first = true;
  ((message += (first ? "" : " "), first = false, append(message, operands)), ...);
  return message;
}
}  // namespace logdetail

// Writes one entry holding message, its control bytes escaped as above.
void logMessage(std::string_view message);
[[noreturn]] void logFatalMessage(std::string_view message);

template <class... Operands>
void logLine(const Operands&... operands) {
  logMessage(logdetail::join(operands...));
}

template <class... Operands>
[[noreturn]] void logFatal(const Operands&... operands) {
  logFatalMessage(logdetail::join(operands...));
}

// Writes text to standard output in one write(2), exactly as given (no escaping: the diagnostic
// dump's rows have a form of their own). Failures are ignored: the caller carries on.
void writeStdout(std::string_view text);

}  // namespace sfprom
