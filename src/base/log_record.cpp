#include "base/log_record.h"

#include <algorithm>
#include <ctime>

#include "base/utf8.h"

namespace sfprom {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isControlByte(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

void appendHexByte(std::string& out, char c) {
  out += kHex[static_cast<unsigned char>(c) >> 4];
  out += kHex[static_cast<unsigned char>(c) & 0xf];
}

// The plain form's escaping: text from outside (an org's answer, a user name, a URL) can neither end
// the entry early nor forge one of its own. Nearly every message holds no control byte: it is copied
// whole then.
void appendPlainText(std::string& out, std::string_view text) {
  const char* end = text.data() + text.size();
  const char* control = std::find_if(text.data(), end, isControlByte);
  if (control == end) {
    out += text;
    return;
  }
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
        appendHexByte(out, c);
    }
  }
}

// The quoted form shared by logfmt and JSON: both read "\"", "\\", "\n", "\r", "\t" and "\u00XX".
// text is well-formed UTF-8 by now.
void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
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
        if (isControlByte(c)) {
          out += "\\u00";
          appendHexByte(out, c);
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Readers of both formats expect UTF-8: what an org or a file sends may not be.
void appendUtf8Quoted(std::string& out, std::string_view text) {
  if (isValidUtf8(text)) return appendQuoted(out, text);
  appendQuoted(out, repairUtf8(text));
}

bool needsLogfmtQuotes(std::string_view value) {
  return value.empty() || !isValidUtf8(value) || std::ranges::any_of(value, [](char c) {
           return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '=';
         });
}

void appendLogfmtPair(std::string& out, std::string_view key, std::string_view value) {
  if (!out.empty()) out += ' ';
  out += key;
  out += '=';
  if (needsLogfmtQuotes(value))
    appendUtf8Quoted(out, value);
  else
    out += value;
}

void appendJsonMember(std::string& out, std::string_view key, std::string_view value) {
  out += out.size() == 1 ? "\"" : ",\"";
  out += key;
  out += "\":";
  appendUtf8Quoted(out, value);
}

// RFC 3339 in UTC to the millisecond: "2026-12-16T23:01:02.345Z".
std::string utcStamp(std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time);
  const auto seconds = std::chrono::floor<std::chrono::seconds>(milliseconds);
  const auto fraction = (milliseconds - seconds).count();
  std::time_t whole = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  char stamp[40];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string text(stamp, n);
  text += '.';
  text += static_cast<char>('0' + fraction / 100);
  text += static_cast<char>('0' + fraction / 10 % 10);
  text += static_cast<char>('0' + fraction % 10);
  text += 'Z';
  return text;
}

std::string plainLine(const LogRecord& record) {
  std::time_t now = std::chrono::system_clock::to_time_t(record.time);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  appendPlainText(line, record.message);
  line += '\n';
  return line;
}

std::string logfmtLine(const LogRecord& record) {
  std::string line;
  appendLogfmtPair(line, "ts", utcStamp(record.time));
  appendLogfmtPair(line, "level", logLevelName(record.level));
  appendLogfmtPair(line, "msg", record.message);
  for (const LogField& field : record.fields) appendLogfmtPair(line, field.key, field.value);
  line += '\n';
  return line;
}

std::string jsonLine(const LogRecord& record) {
  std::string line = "{";
  appendJsonMember(line, "ts", utcStamp(record.time));
  appendJsonMember(line, "level", logLevelName(record.level));
  appendJsonMember(line, "msg", record.message);
  for (const LogField& field : record.fields) appendJsonMember(line, field.key, field.value);
  line += "}\n";
  return line;
}

}  // namespace

std::string plainLineText(std::string_view text) {
  std::string line;
  appendPlainText(line, text);
  return line;
}

std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warn:
      return "warn";
    case LogLevel::error:
      return "error";
  }
  return "info";
}

std::string encodeLogRecord(LogFormat format, const LogRecord& record) {
  switch (format) {
    case LogFormat::plain:
      return plainLine(record);
    case LogFormat::logfmt:
      return logfmtLine(record);
    case LogFormat::json:
      return jsonLine(record);
  }
  return plainLine(record);
}

}  // namespace sfprom
