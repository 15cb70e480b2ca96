// A route's path template, compiled to one RE2 expression.
//
// Outside braces every character stands for itself. "{name}" matches one or more characters other
// than "/" (in a path that is not UTF-8: any bytes but "/"); "{name:pattern}" matches the RE2
// pattern, which may hold braces of its own as long as they balance. The template must match the
// whole path.
//
// A template is invalid when its braces do not balance, when a variable has an empty name or pattern,
// or when a pattern does not compile; an invalid template never matches. A template whose patterns
// bring capturing groups of their own compiles, but hasCaptureGroups() tells the caller, who must
// refuse it: the groups would shift the variables' values.
//
// Immutable once built; safe to match from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace sfprom::http {

class PathTemplate {
 public:
  explicit PathTemplate(std::string_view text);
  ~PathTemplate();
  PathTemplate(PathTemplate&&) noexcept;
  PathTemplate& operator=(PathTemplate&&) noexcept;

  const std::string& text() const { return text_; }
  bool ok() const { return regexp_ != nullptr; }
  bool hasCaptureGroups() const { return captureGroups_; }
  // RE2's error for a variable's pattern that does not compile; empty otherwise (an invalid template
  // whose braces or names are at fault has none).
  const std::string& regexpError() const { return regexpError_; }
  const std::vector<std::string>& variableNames() const { return names_; }

  // The variables' values when the whole path matches, in template order; nullopt otherwise (and
  // always for an invalid template).
  std::optional<std::vector<std::string>> match(std::string_view path) const;

 private:
  std::string text_;
  std::vector<std::string> names_;
  std::unique_ptr<const re2::RE2> regexp_;           // null when the template is invalid
  std::unique_ptr<const re2::RE2> regexpOverBytes_;  // the same in Latin-1, for paths that are not UTF-8
  bool captureGroups_ = false;
  std::string regexpError_;
};

}  // namespace sfprom::http
