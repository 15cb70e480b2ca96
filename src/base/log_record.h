// One entry of the log, and the line each log format makes of it.
//
// plain: "YYYY/MM/DD HH:MM:SS message\n" in local time, the fields left out, the message's control
// bytes (0x00-0x1f, 0x7f) written as "\n", "\r", "\t" or "\xNN" (two lower-case hex digits) and every
// other byte, a backslash included, as it is. This is the form operators and their scripts have
// always read.
//
// logfmt: "ts=2026-12-16T23:01:02.345Z level=error msg=\"...\" key=value ...\n" (the time in UTC, to
// the millisecond, RFC 3339). A value is quoted when it is empty or holds a space, a control byte, a
// quote, a backslash, "=" or a byte that is not well-formed UTF-8; inside quotes, "\"", "\\", "\n",
// "\r", "\t" and "\u00XX" for the other control bytes stand for themselves.
//
// json: one object per line, {"ts":"...","level":"...","msg":"...","key":"value",...}: valid UTF-8
// whatever the text, each ill-formed sequence written as U+FFFD, and every control byte escaped.
//
// In logfmt and json the fields follow ts, level and msg in the order given; their keys are words
// of the program's own ([a-z_]), written as they are.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sfprom {

enum class LogLevel { debug, info, warn, error };
enum class LogFormat { plain, logfmt, json };

// "debug", "info", "warn", "error".
[[nodiscard]] std::string_view logLevelName(LogLevel level);

// What a record knows besides its message: the metric, status, URL... of a failure.
struct LogField {
  std::string_view key;
  std::string value;
};
using LogFields = std::vector<LogField>;

struct LogRecord {
  std::chrono::system_clock::time_point time;
  LogLevel level = LogLevel::info;
  std::string_view message;
  std::span<const LogField> fields;
};

// text as the plain form writes a message: every control byte as "\n", "\r", "\t" or "\xNN", so
// that it stays one line and cannot forge another; every other byte as it is.
[[nodiscard]] std::string plainLineText(std::string_view text);

// The record as one line in format, its final "\n" included.
[[nodiscard]] std::string encodeLogRecord(LogFormat format, const LogRecord& record);

}  // namespace sfprom
