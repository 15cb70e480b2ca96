// The stat files of the proc file system: a process's /proc/<pid>/stat and the system-wide
// /proc/stat.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace sfprom::collectors {

// What we use of a process's stat line, in the kernel's units.
struct ProcStat {
  std::uint64_t userTicks = 0;     // utime, field 14
  std::uint64_t systemTicks = 0;   // stime, field 15
  std::uint64_t startTicks = 0;    // starttime, field 22: clock ticks after boot
  std::uint64_t virtualBytes = 0;  // vsize, field 23
  std::int64_t residentPages = 0;  // rss, field 24
};

// Parses a process's stat line. The command name (field 2) is the text between the first "(" and
// the last ")", since the name itself may hold parentheses and spaces; the fields after it are
// white-space separated. Fails when the brackets are missing, a field is missing or is not a number.
[[nodiscard]] Result<ProcStat> parseProcStat(std::string_view text);

// The "btime" row of the system-wide stat file: the boot time in seconds since the epoch.
[[nodiscard]] Result<std::uint64_t> parseBootTime(std::string_view text);

}  // namespace sfprom::collectors
