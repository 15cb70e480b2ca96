#include "base/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

namespace sfprom {
namespace {

// What log() writes to standard error, standard error being a file meanwhile.
template <class Log>
std::string captured(Log log) {
  std::FILE* file = std::tmpfile();
  int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(file), STDERR_FILENO);
  log();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string written;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) written += static_cast<char>(c);
  std::fclose(file);
  return written;
}

const std::regex kStamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

TEST(LogTest, EntryIsOneLineWithControlBytesEscaped) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> kCases[] = {
      {"User monitor@example.com authenticated.", "User monitor@example.com authenticated."},
      {"Erreur à l'authentification pour é", "Erreur à l'authentification pour é"},  // UTF-8 as it is
      {"", ""},
      {" leading space", " leading space"},
      {"a\\nb", "a\\nb"},  // a backslash is no control byte
      {"User evil\r\n2024/01/01 00:00:00 forged authenticated.",
       "User evil\\r\\n2024/01/01 00:00:00 forged authenticated."},
      {"tab\there", "tab\\there"},
      {"trailing\n", "trailing\\n"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"\x01\x1f\x7f\x80", "\\x01\\x1f\\x7f\x80"},
  };
  for (const auto& [message, shown] : kCases) {
    SCOPED_TRACE(message);
    std::string entry = captured([&] { logMessage(message); });
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(entry, stamp, kStamp, std::regex_constants::match_continuous)) << entry;
    EXPECT_EQ(entry.substr(stamp.length()), shown + "\n");
  }
}

TEST(LogTest, OperandsJoinedBeforeEscaping) {
  std::string entry = captured([] { logLine("OAuth token request failed:", "bad\nline", 400); });
  EXPECT_TRUE(entry.ends_with(" OAuth token request failed: bad\\nline 400\n")) << entry;
}

// The log as chosen for one test, the defaults back after it.
struct ChosenLog {
  explicit ChosenLog(LogSettings settings) { configureLog(settings); }
  ~ChosenLog() { configureLog({}); }
};

TEST(LogTest, LevelsBelowTheChosenOneAreLeftOut) {
  const struct {
    LogLevel chosen;
    std::string written;  // of the records debug, info, warn, error in turn
  } kCases[] = {
      {LogLevel::debug, "DIWE"},
      {LogLevel::info, "IWE"},
      {LogLevel::warn, "WE"},
      {LogLevel::error, "E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(logLevelName(c.chosen));
    ChosenLog chosen({LogFormat::logfmt, c.chosen});
    std::string entries = captured([] {
      logRecord(LogLevel::debug, "D");
      logLine("I");
      logRecord(LogLevel::warn, "W");
      logRecord(LogLevel::error, "E");
    });
    std::string written;
    for (std::smatch m; std::regex_search(entries, m, std::regex(R"( msg=(\w)\n)")); entries = m.suffix())
      written += m[1].str();
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(logWrites(LogLevel::info), c.chosen <= LogLevel::info);
  }
}

TEST(LogTest, RecordsTakeTheChosenFormat) {
  const std::regex kJson(
      R"(\{"ts":"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z","level":"warn","msg":"next","user":"a b"\}
)");
  ChosenLog chosen({LogFormat::json, LogLevel::info});
  std::string entry = captured([] { logRecord(LogLevel::warn, "next", {{"user", "a b"}}); });
  EXPECT_TRUE(std::regex_match(entry, kJson)) << entry;
}

TEST(LogTest, FatalEntryIsEscapedToo) {
  EXPECT_EXIT(logFatal("Erreur pour", "a\r\nb"), testing::ExitedWithCode(1),
              R"(^[0-9/]+ [0-9:]+ Erreur pour a\\r\\nb
$)");
}

TEST(LogTest, FatalRecordIsWrittenWhateverTheLevel) {
  EXPECT_EXIT(
      {
        configureLog({LogFormat::logfmt, LogLevel::error});
        logFatalRecord("Erreur pour a", {{"user", "a"}});
      },
      testing::ExitedWithCode(1), R"(^ts=[0-9TZ:.-]+ level=error msg="Erreur pour a" user=a
$)");
}

}  // namespace
}  // namespace sfprom
