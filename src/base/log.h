// The process-wide log on standard error, and the standard-output writer.
//
// Each record is one line in the format chosen at start (log_record.h: by default the plain
// "YYYY/MM/DD HH:MM:SS message" in local time; logfmt or JSON on request), written only when its level
// is at or above the level chosen (info by default). logLine writes an info record whose message is
// the operands' texts joined by exactly one space, whatever they are (so an empty first operand
// leaves a leading space): text operands go in as they are; numbers as appendNumber writes them; an
// Error gives its message. logRecord writes a record of any level with fields beside its message;
// the plain format shows the message alone, exactly as logLine would.
//
// A record goes out in one write(2) under the log's lock, so records of concurrent threads never
// mix; every format keeps it on one line whatever its text holds, so that no text from outside (an
// org's answer, a token refusal, a user name, a URL) can end a record early or forge another.
//
// logFatal writes its record (level error, whatever the level chosen) and then ends the process at
// once with exit status 1, without running static destructors while other threads still work.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/log_record.h"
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

// The log's format and the least level it writes.
struct LogSettings {
  LogFormat format = LogFormat::plain;
  LogLevel level = LogLevel::info;
};

// Chooses the format and level of every record from now on; the start sequence calls it once,
// before any thread logs. Until then the defaults hold.
void configureLog(const LogSettings& settings);

// Whether a record at level would be written: detail that costs something to gather is gathered
// only then.
[[nodiscard]] bool logWrites(LogLevel level);

// Writes one record of level, message and fields (when level is written).
void logRecord(LogLevel level, std::string_view message, const LogFields& fields = {});
// Writes one record of level error and ends the process (status 1).
[[noreturn]] void logFatalRecord(std::string_view message, const LogFields& fields = {});

// An info record of message; a fatal one.
void logMessage(std::string_view message);
[[noreturn]] void logFatalMessage(std::string_view message);

// The operands' texts joined as logLine joins them, for a record of another level.
template <class... Operands>
std::string logText(const Operands&... operands) {
  return logdetail::join(operands...);
}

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
