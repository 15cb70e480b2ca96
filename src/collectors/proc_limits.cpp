#include "collectors/proc_limits.h"

#include <cstddef>
#include <string>
#include <vector>

#include "collectors/proc_number.h"

namespace sfprom::collectors {

namespace {
constexpr std::size_t kPieces = 3;

// Splits at runs of two or more spaces; the last piece is the unsplit remainder. Names and units
// hold single spaces ("Max open files"), columns are padded with more.
std::vector<std::string_view> splitColumns(std::string_view line) {
  std::vector<std::string_view> pieces;
  while (pieces.size() + 1 < kPieces) {
    std::size_t gap = line.find("  ");
    if (gap == std::string_view::npos) break;
    pieces.push_back(line.substr(0, gap));
    std::size_t next = line.find_first_not_of(' ', gap);
    line = next == std::string_view::npos ? std::string_view() : line.substr(next);
  }
  pieces.push_back(line);
  return pieces;
}

std::optional<std::int64_t> softLimit(std::string_view text) {
  if (text == "unlimited") return -1;
  return parseSigned(text);
}
}  // namespace

Result<ProcLimits> parseProcLimits(std::string_view text) {
  ProcLimits limits;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    std::vector<std::string_view> pieces = splitColumns(line);
    if (pieces.size() < kPieces)
      return fail(ErrorCode::invalidArgument,
                  "limits: line \"" + std::string(line) + "\" has too few columns");
    if (!pieces[0].starts_with("Max ")) continue;
    std::optional<std::int64_t> soft = softLimit(pieces[1]);
    if (!soft)
      return fail(ErrorCode::invalidArgument,
                  "limits: soft limit \"" + std::string(pieces[1]) + "\" is not a number");
    if (pieces[0] == "Max open files") limits.openFiles = soft;
    if (pieces[0] == "Max address space") limits.addressSpace = soft;
  }
  return limits;
}

}  // namespace sfprom::collectors
