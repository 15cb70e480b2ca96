#include "app/secret_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace sfprom::app {
namespace {

TEST(SecretFileTest, OneTrailingLineFeedRemoved) {
  struct Case {
    const char* content;
    const char* secret;
  };
  const Case kCases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"},
      {"s3cret\r\n", "s3cret\r"},
      {" s3cret ", " s3cret "},
      {"", ""},
      {"\n", ""},
      {"a\nb", "a\nb"},
  };
  testing::TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.content)));
    EXPECT_EQ(readSecretFile(dir.write("secret", c.content).string()), c.secret);
  }
}

TEST(SecretFileTest, FailuresNameThePathAndNeverTheContent) {
  testing::TempDir dir;
  std::filesystem::path big = dir.write("big", std::string(64 * 1024 + 1, 'k'));
  std::filesystem::path missing = dir.path() / "missing";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case kCases[] = {
      {missing.string(), "open " + missing.string() + ": No such file or directory"},
      {dir.path().string(), "open " + dir.path().string() + ": not a regular file"},
      {big.string(), "read " + big.string() + ": larger than 65536 bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    Result<std::string> secret = readSecretFile(c.path);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().message, c.error);
  }
}

}  // namespace
}  // namespace sfprom::app
