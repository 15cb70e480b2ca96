#include "base/markup_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace sfprom {
namespace {

TEST(MarkupEscapeTest, EscapeXmlTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"&", "&amp;"},
      {"'", "&#39;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"\"", "&#34;"},
      {"<<&&>>", "&lt;&lt;&amp;&amp;&gt;&gt;"},
      {"tab\tnew\nline", "tab\tnew\nline"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(escapeMarkup(input), expected);
  }
}

}  // namespace
}  // namespace sfprom
