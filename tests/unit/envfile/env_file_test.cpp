#include "envfile/env_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "envfile/parser.h"
#include "support/temp_dir.h"

namespace sfprom::envfile {
namespace {

using testing::TempDir;

using envfile::Entries;
using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";
constexpr std::string_view kNoSeparator = "Can't separate key from value";

std::string lineOf(std::size_t size) { return "A=" + std::string(size - 2, 'x'); }

TEST(EnvFileParserTest, ParsesOrRejectsWholeFiles) {
  const struct {
    std::string input;
    std::optional<Entries> expected;  // nullopt: the parse must fail...
    std::string_view error = {};      // ...with this text, when the text is part of the contract
  } cases[] = {
      // Nothing to set.
      {"", Entries{}},
      {"\n \t\n# note\n   # indented note\n\t#x\n", Entries{}},
      // Repeated keys: the later line wins.
      {"FOO=bar\nFOO=baz\n", Entries{{"FOO", "baz"}}},
      // export prefix, only at the first byte and whatever follows it.
      {"export FOO=bar", Entries{{"FOO", "bar"}}},
      {"exportFOO=bar", Entries{{"FOO", "bar"}}},
      {"exporter=1", Entries{{"er", "1"}}},
      {"  export FOO=bar", Entries{{"export FOO", "bar"}}},
      {"Export FOO=bar", Entries{{"Export FOO", "bar"}}},
      // Separators.
      {"FOO: bar", Entries{{"FOO", "bar"}}},
      {"TIME=12:30", Entries{{"TIME", "12:30"}}},
      {"A:B=C", Entries{{"A", "B=C"}}},
      {"A=B=C", Entries{{"A", "B=C"}}},
      {"FOO", std::nullopt, kNoSeparator},
      {"export FOO", std::nullopt, kNoSeparator},
      {"A=1\nFOO\nB=2\n", std::nullopt, kNoSeparator},
      {"A=1 # a:b", Entries{{"A", "1"}}},
      {"A # a=b", std::nullopt, kNoSeparator},
      // Comments.
      {"FOO=bar # note", Entries{{"FOO", "bar"}}},
      {"FOO=bar#note", Entries{{"FOO", "bar"}}},
      {"FOO=#bar", Entries{{"FOO", ""}}},
      {"FOO='a#b'", Entries{{"FOO", "a#b"}}},
      {"FOO=\"a # b\" # note", Entries{{"FOO", "a # b"}}},
      {"FOO=x # it's", Entries{{"FOO", "x # it's"}}},
      {"A=x # it's #1", Entries{{"A", "x # it's #1"}}},
      {"A=x # it's #1 # it's # gone", Entries{{"A", "x # it's #1 # it's"}}},
      {"A=\"a#b#c\"", Entries{{"A", "a#b#c"}}},  // "b" survives while the quote is open
      {"A=\"a#b\"#c", Entries{{"A", "a#b"}}},
      {"A=\"a\"#b", Entries{{"A", "a"}}},  // two quotes in one piece open nothing
      {"A=\"a\"#b\"", Entries{{"A", "a\"#b"}}},
      // Trimming: spaces only.
      {"FOO=  bar  ", Entries{{"FOO", "bar"}}},
      {"FOO=\" bar \"", Entries{{"FOO", " bar "}}},
      {"FOO=\tbar\t", Entries{{"FOO", "\tbar\t"}}},
      {"\tFOO\t=bar", Entries{{"\tFOO\t", "bar"}}},
      {"  my key = v", Entries{{"my key", "v"}}},
      // Quotes.
      {"FOO=\"bar", Entries{{"FOO", "\"bar"}}},
      {"FOO=bar'", Entries{{"FOO", "bar'"}}},
      {"FOO=\"\"", Entries{{"FOO", ""}}},
      {"FOO=''", Entries{{"FOO", ""}}},
      {"FOO=\"", Entries{{"FOO", "\""}}},
      {"FOO=$", Entries{{"FOO", "$"}}},
      {"FOO='it's'", Entries{{"FOO", "it's"}}},
      {"FOO=\"say \\\"hi\\\"\"", Entries{{"FOO", "say \"hi\""}}},
      // Escapes: double quotes only, in two passes.
      {R"(FOO="a\nb")", Entries{{"FOO", "a\nb"}}},
      {R"(FOO="a\rb")", Entries{{"FOO", "a\rb"}}},
      {R"(FOO=a\nb)", Entries{{"FOO", R"(a\nb)"}}},
      {R"(FOO='a\nb')", Entries{{"FOO", R"(a\nb)"}}},
      {R"(FOO="a\\b\tc")", Entries{{"FOO", R"(a\btc)"}}},
      {R"(FOO="a\\nb")", Entries{{"FOO", R"(a\nb)"}}},
      {R"(FOO="end\")", Entries{{"FOO", R"(end\)"}}},
      // References: to the lines above only.
      {"A=1\nB=$A", Entries{{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=${A}x", Entries{{"A", "1"}, {"B", "1x"}}},
      {"A=1\nB=${A", Entries{{"A", "1"}, {"B", "1"}}},
      {"A=1\nB=$A}", Entries{{"A", "1"}, {"B", "1"}}},
      {"A=1\nB='$A'", Entries{{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\\$A", Entries{{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"\\$A\"", Entries{{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"\\\\$A\"", Entries{{"A", "1"}, {"B", "$A"}}},
      {"A=1\nB=\"x $A y\"", Entries{{"A", "1"}, {"B", "x 1 y"}}},
      {"A=1\nB=$a", Entries{{"A", "1"}, {"B", "$a"}}},
      {"A=1\nB=${a}", Entries{{"A", "1"}, {"B", "${a}"}}},
      {"A=1\nB=$UNDEFINED", Entries{{"A", "1"}, {"B", ""}}},
      {"B=$HOME", Entries{{"B", ""}}},  // never the process environment
      {"HOME=/h\nB=$HOMEdir", Entries{{"HOME", "/h"}, {"B", "/hdir"}}},
      {"A=1\nA=${A}2\nB=$A", Entries{{"A", "12"}, {"B", "12"}}},
      {"B=$A\nA=1", Entries{{"A", "1"}, {"B", ""}}},
      {"A=$A", Entries{{"A", ""}}},
      {"A=1\nB=$(A)", Entries{{"A", "1"}, {"B", "(A)"}}},
      {"A=1\nB=$${A}$", Entries{{"A", "1"}, {"B", "$1$"}}},
      {"B=${}", Entries{{"B", "${}"}}},
      {"B=a\\b$", Entries{{"B", "a\\b$"}}},
      // Keys the environment refuses are still parsed.
      {"=value\nA=1", Entries{{"", "value"}, {"A", "1"}}},
      // Line ends.
      {"A=1\r\nB=2\r\n", Entries{{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB=2\r", Entries{{"A", "1"}, {"B", "2"}}},
      {"A=1\rB=2\r", Entries{{"A", "1\rB=2"}}},
      {"A=1\n\r\r\n", std::nullopt, kNoSeparator},
      {"A=1\n\r\n", Entries{{"A", "1"}}},
      {"FOO=bar\r\r\n", Entries{{"FOO", "bar\r"}}},
      {"A=1\n\v\n", std::nullopt, kNoSeparator},
      {"A=1\n\f\n", std::nullopt, kNoSeparator},
      {"A=1\n\n\nB=2", Entries{{"A", "1"}, {"B", "2"}}},
      // A byte-order mark belongs to the first line.
      {kBom + "FOO=bar\n", Entries{{kBom + "FOO", "bar"}}},
      {kBom + "# note\nFOO=bar\n", std::nullopt, kNoSeparator},
      // Bytes pass as they are.
      {"K=caf\xC3\xA9\xFF", Entries{{"K", "caf\xC3\xA9\xFF"}}},
      {"K=a\0b"s, Entries{{"K", "a\0b"s}}},
      // The line limit counts a carriage return but not the line feed, and holds for the last line.
      {lineOf(65535) + "\n", Entries{{"A", std::string(65533, 'x')}}},
      {lineOf(65535), Entries{{"A", std::string(65533, 'x')}}},
      {lineOf(65534) + "\r\n", Entries{{"A", std::string(65532, 'x')}}},
      {lineOf(65536) + "\n", std::nullopt},
      {lineOf(65536), std::nullopt},
      {lineOf(65535) + "\r\n", std::nullopt},
      {"# " + std::string(65534, 'c') + "\nA=1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input.size() > 80 ? c.input.substr(0, 40) + "..." : c.input));
    Result<Entries> actual = envfile::parseEnvFile(c.input);
    if (c.expected) {
      ASSERT_TRUE(actual.has_value()) << actual.error().message;
      EXPECT_EQ(*actual, *c.expected);
    } else {
      ASSERT_FALSE(actual.has_value());
      if (!c.error.empty()) {
        EXPECT_EQ(actual.error().message, c.error);
      }
    }
  }
}

// Sets and finally unsets the test's own variables, so nothing leaks into other tests.
class ScopedVariables {
 public:
  explicit ScopedVariables(std::vector<std::string> names) : names_(std::move(names)) { clear(); }
  ~ScopedVariables() { clear(); }

 private:
  void clear() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }
  std::vector<std::string> names_;
};

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(EnvFileLoadTest, SetsOnlyWhatTheEnvironmentLacksAndNothingOnFailure) {
  ScopedVariables scope({"SFPROM_T_PRESENT", "SFPROM_T_EMPTY", "SFPROM_T_NEW", "SFPROM_T_REF", "SFPROM_T_NUL",
                         "SFPROM_T_K", "SFPROM_T_FAIL", "SFPROM_T_DIR"});
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(::setenv("SFPROM_T_PRESENT", "kept", 1), 0);
  ASSERT_EQ(::setenv("SFPROM_T_EMPTY", "", 1), 0);

  auto good = dir.write("good.env",
                        "SFPROM_T_PRESENT=file\n"
                        "SFPROM_T_EMPTY=file\n"
                        "export SFPROM_T_NEW=\"new value\"\n"
                        "SFPROM_T_REF=$SFPROM_T_PRESENT\n"
                        "=no key\n"
                        "SFPROM_T_NUL=a\0b\n"
                        "SFPROM_T_K\0X=1\n"s);
  ASSERT_TRUE(loadEnvFile(good).has_value());
  EXPECT_EQ(variable("SFPROM_T_PRESENT"), "kept");
  EXPECT_EQ(variable("SFPROM_T_EMPTY"), "");
  EXPECT_EQ(variable("SFPROM_T_NEW"), "new value");
  EXPECT_EQ(variable("SFPROM_T_REF"), "file");  // the file's value, not the environment's
  EXPECT_EQ(variable("SFPROM_T_NUL"), std::nullopt);
  EXPECT_EQ(variable("SFPROM_T_K"), std::nullopt);

  const struct {
    const char* what;
    std::filesystem::path path;
  } failing[] = {
      {"missing file", dir.path() / "absent.env"},
      {"directory", dir.path()},
      {"line without separator", dir.write("bad.env", "SFPROM_T_FAIL=1\nSFPROM_T_DIR\n")},
      {"line too long", dir.write("long.env", "SFPROM_T_FAIL=1\n" + std::string(65536, 'x') + "\n")},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.what);
    EXPECT_FALSE(loadEnvFile(f.path).has_value());
    EXPECT_EQ(variable("SFPROM_T_FAIL"), std::nullopt);
    EXPECT_EQ(variable("SFPROM_T_DIR"), std::nullopt);
  }
}

}  // namespace
}  // namespace sfprom::envfile
