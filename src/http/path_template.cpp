#include "http/path_template.h"

#include <re2/re2.h>

#include "base/utf8.h"

namespace sfprom::http {

namespace {

struct Variable {
  std::size_t begin;  // the opening brace
  std::size_t end;    // one past the closing brace
};

// The variables of text, or nullopt when its braces do not balance.
std::optional<std::vector<Variable>> findVariables(std::string_view text) {
  std::vector<Variable> variables;
  int depth = 0;
  std::size_t open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      if (depth++ == 0) open = i;
    } else if (text[i] == '}') {
      if (--depth == 0)
        variables.push_back({open, i + 1});
      else if (depth < 0)
        return std::nullopt;
    }
  }
  if (depth != 0) return std::nullopt;
  return variables;
}

RE2::Options quietOptions() {
  // An invalid template is the caller's to report (or not); RE2 must not log on its own.
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

PathTemplate::PathTemplate(std::string_view text) : text_(text) {
  std::optional<std::vector<Variable>> variables = findVariables(text);
  if (!variables) return;

  std::string expression = "^";
  std::size_t literalStart = 0;
  for (const Variable& v : *variables) {
    std::string_view inside = text.substr(v.begin + 1, v.end - v.begin - 2);
    std::size_t colon = inside.find(':');
    std::string_view name = inside.substr(0, colon);
    std::string_view pattern = colon == std::string_view::npos ? "[^/]+" : inside.substr(colon + 1);
    if (name.empty() || pattern.empty()) return;
    if (RE2 alone(std::string(pattern), quietOptions()); !alone.ok()) {
      regexpError_ = alone.error();
      return;
    }

    expression += RE2::QuoteMeta(text.substr(literalStart, v.begin - literalStart));
    expression += '(';
    expression += pattern;
    expression += ')';
    names_.emplace_back(name);
    literalStart = v.end;
  }
  expression += RE2::QuoteMeta(text.substr(literalStart));
  // Without multi-line mode RE2's "$" matches only at the very end of the text.
  expression += '$';

  auto regexp = std::make_unique<const RE2>(expression, quietOptions());
  if (!regexp->ok()) {
    names_.clear();
    return;
  }
  captureGroups_ = regexp->NumberOfCapturingGroups() > static_cast<int>(names_.size());
  regexp_ = std::move(regexp);
  // The same expression over bytes, for paths that are not UTF-8: "[^/]+" then takes any byte but
  // "/", and literal text still matches its own bytes.
  RE2::Options bytes = quietOptions();
  bytes.set_encoding(RE2::Options::EncodingLatin1);
  if (auto overBytes = std::make_unique<const RE2>(expression, bytes); overBytes->ok())
    regexpOverBytes_ = std::move(overBytes);
}

PathTemplate::~PathTemplate() = default;
PathTemplate::PathTemplate(PathTemplate&&) noexcept = default;
PathTemplate& PathTemplate::operator=(PathTemplate&&) noexcept = default;

std::optional<std::vector<std::string>> PathTemplate::match(std::string_view path) const {
  if (!regexp_ || captureGroups_) return std::nullopt;
  std::vector<std::string> values(names_.size());
  std::vector<RE2::Arg> args;
  args.reserve(values.size());
  for (std::string& value : values) args.emplace_back(&value);
  std::vector<const RE2::Arg*> argPointers;
  for (const RE2::Arg& arg : args) argPointers.push_back(&arg);
  const RE2& regexp = regexpOverBytes_ && !isValidUtf8(path) ? *regexpOverBytes_ : *regexp_;
  if (!RE2::FullMatchN(path, regexp, argPointers.data(), static_cast<int>(argPointers.size())))
    return std::nullopt;
  return values;
}

}  // namespace sfprom::http
