#include "collectors/proc_stat.h"

#include <cstddef>
#include <string>
#include <vector>

#include "collectors/proc_number.h"

namespace sfprom::collectors {

namespace {
constexpr std::string_view kBlanks = " \t\n";

std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  for (std::size_t pos = text.find_first_not_of(kBlanks); pos != std::string_view::npos;) {
    std::size_t end = text.find_first_of(kBlanks, pos);
    out.push_back(text.substr(pos, end - pos));
    pos = text.find_first_not_of(kBlanks, end);
  }
  return out;
}

// Kernel field numbers (1-based, pid is 1 and the command name 2) as indexes into the fields that
// follow the command name.
constexpr std::size_t afterName(std::size_t kernelField) { return kernelField - 3; }
}  // namespace

Result<ProcStat> parseProcStat(std::string_view text) {
  std::size_t open = text.find('(');
  std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return fail(ErrorCode::invalidArgument, "stat: no command name in brackets");

  std::vector<std::string_view> rest = fields(text.substr(close + 1));
  if (rest.size() <= afterName(24))
    return fail(ErrorCode::invalidArgument, "stat: " + std::to_string(rest.size() + 2) + " fields");

  auto utime = parseUnsigned(rest[afterName(14)]);
  auto stime = parseUnsigned(rest[afterName(15)]);
  auto start = parseUnsigned(rest[afterName(22)]);
  auto vsize = parseUnsigned(rest[afterName(23)]);
  auto rss = parseSigned(rest[afterName(24)]);
  if (!utime || !stime || !start || !vsize || !rss)
    return fail(ErrorCode::invalidArgument, "stat: a field is not a number");
  return ProcStat{*utime, *stime, *start, *vsize, *rss};
}

Result<std::uint64_t> parseBootTime(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::vector<std::string_view> row = fields(line);
    if (row.empty() || row[0] != "btime") continue;
    if (row.size() < 2) return fail(ErrorCode::invalidArgument, "stat: btime row without a value");
    if (auto seconds = parseUnsigned(row[1])) return *seconds;
    return fail(ErrorCode::invalidArgument, "stat: btime is not a number");
  }
  return fail(ErrorCode::invalidArgument, "stat: no btime row");
}

}  // namespace sfprom::collectors
