#include "base/log_record.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace sfprom {
namespace {

using namespace std::string_literals;

// 2026-12-16T23:01:02.345Z
const std::chrono::system_clock::time_point kTime{std::chrono::milliseconds(1797462062345)};

std::string encoded(LogFormat format, std::string_view message, const LogFields& fields = {},
                    LogLevel level = LogLevel::info) {
  return encodeLogRecord(format, LogRecord{kTime, level, message, fields});
}

TEST(LogRecordTest, LogfmtValues) {
  const struct {
    std::string value, shown;
  } kCases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\temp)", R"("C:\\temp")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"cr\rtab\t", R"("cr\rtab\t")"},
      {"nul\0esc\x1b del\x7f"s, R"("nul\u0000esc\u001b del\u007f")"},
      {"é", "é"},  // well-formed UTF-8 as it is
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"cut\xC3", "\"cut\xEF\xBF\xBD\""},
      {"https://h/services/data/v51.0/limits/", "https://h/services/data/v51.0/limits/"},
      {"https://h/services/data/v51.0/query?q=SELECT+Id",
       R"("https://h/services/data/v51.0/query?q=SELECT+Id")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encoded(LogFormat::logfmt, "m", {{"error_message", c.value}}),
              "ts=2026-12-16T23:01:02.345Z level=info msg=m error_message=" + c.shown + "\n");
  }
}

TEST(LogRecordTest, JsonStrings) {
  const struct {
    std::string value, shown;
  } kCases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {R"(say "hi" \ )", R"("say \"hi\" \\ ")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {"nul\0esc\x1b del\x7f"s, R"("nul\u0000esc\u001b del\u007f")"},
      {"é €", R"("é €")"},
      {"bad\xff\xfe end", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD end\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate is ill-formed
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(encoded(LogFormat::json, c.value, {{"user", c.value}}),
              R"({"ts":"2026-12-16T23:01:02.345Z","level":"info","msg":)" + c.shown + R"(,"user":)" +
                  c.shown + "}\n");
  }
}

TEST(LogRecordTest, FieldsFollowInTheirOrderAtEachLevel) {
  const LogFields fields{{"metric", "salesforce_cases"}, {"status", "400"}, {"url", "https://h/q"}};
  const struct {
    LogLevel level;
    std::string logfmt, json;
  } kCases[] = {
      {LogLevel::debug, "level=debug", R"("level":"debug")"},
      {LogLevel::info, "level=info", R"("level":"info")"},
      {LogLevel::warn, "level=warn", R"("level":"warn")"},
      {LogLevel::error, "level=error", R"("level":"error")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.logfmt);
    EXPECT_EQ(
        encoded(LogFormat::logfmt, "query for salesforce_cases failed", fields, c.level),
        "ts=2026-12-16T23:01:02.345Z " + c.logfmt +
            R"( msg="query for salesforce_cases failed" metric=salesforce_cases status=400 url=https://h/q)"
            "\n");
    EXPECT_EQ(encoded(LogFormat::json, "failed", fields, c.level),
              R"({"ts":"2026-12-16T23:01:02.345Z",)" + c.json +
                  R"(,"msg":"failed","metric":"salesforce_cases","status":"400","url":"https://h/q"})"
                  "\n");
  }
}

TEST(LogRecordTest, TimeInUtcToTheMillisecond) {
  const struct {
    std::chrono::system_clock::time_point time;
    std::string stamp;
  } kCases[] = {
      {std::chrono::system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {std::chrono::system_clock::time_point{std::chrono::microseconds(1'999'999)},
       "1970-01-01T00:00:01.999Z"},
      {kTime, "2026-12-16T23:01:02.345Z"},
      {std::chrono::system_clock::time_point{std::chrono::milliseconds(-1)}, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(encodeLogRecord(LogFormat::logfmt, LogRecord{c.time, LogLevel::info, "m", {}}),
              "ts=" + c.stamp + " level=info msg=m\n");
  }
}

// The plain form is the message alone, whatever the level and fields: the lines read before.
TEST(LogRecordTest, PlainShowsTheMessageAlone) {
  const std::string line =
      encoded(LogFormat::plain, "Erreur à l'authentification pour a\r\nb", {{"user", "a"}}, LogLevel::error);
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Erreur à l'authentification pour a\\r\\nb
)"))) << line;
}

}  // namespace
}  // namespace sfprom
