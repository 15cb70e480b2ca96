// Reading one YAML configuration file: its text (bounded), the document, and problems reported as
// one line, "<name>:<line>:<column>: <what is wrong>" (counted from 1), or "<name>: <what is wrong>"
// where the parser gives no position.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace sfprom::config {

// Larger than any hand-written configuration has reason to be.
inline constexpr std::size_t kMaxYamlFileBytes = 1 << 20;

// What a reader of a document throws at the node it refuses.
struct YamlProblem {
  YAML::Mark mark;
  std::string what;
};

[[noreturn]] inline void refuseNode(const YAML::Node& node, std::string what) {
  throw YamlProblem{node.Mark(), std::move(what)};
}

[[nodiscard]] std::string yamlPosition(std::string_view name, const YAML::Mark& mark);

// The file's text, at most kMaxYamlFileBytes (invalid argument naming the file otherwise).
[[nodiscard]] Result<std::string> readYamlFile(const std::filesystem::path& path);

// read(root) on the document of text, which may throw YamlProblem; a problem, or a document that
// does not parse, is the error (invalid argument), placed in the file named name.
template <class T, class Read>
[[nodiscard]] Result<T> readYamlDocument(std::string_view text, std::string_view name, Read&& read) {
  try {
    return std::forward<Read>(read)(YAML::Load(std::string(text)));
  } catch (const YamlProblem& problem) {
    return fail(ErrorCode::invalidArgument, yamlPosition(name, problem.mark) + ": " + problem.what);
  } catch (const YAML::Exception& error) {
    return fail(ErrorCode::invalidArgument, yamlPosition(name, error.mark) + ": " + error.msg);
  }
}

}  // namespace sfprom::config
