// A process's resource limits as /proc/<pid>/limits shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace sfprom::collectors {

// Soft limits; -1 stands for "unlimited". A row the file does not have stays empty.
struct ProcLimits {
  std::optional<std::int64_t> openFiles;     // "Max open files"
  std::optional<std::int64_t> addressSpace;  // "Max address space"
};

// Parses the limits table. Each line is split at runs of two or more spaces into at most three
// pieces (name, soft limit, the rest); a line with fewer pieces fails the whole table, as does a
// row named "Max ..." whose soft limit is neither "unlimited" nor a signed 64-bit integer. Other
// rows, such as the column header, are skipped.
[[nodiscard]] Result<ProcLimits> parseProcLimits(std::string_view text);

}  // namespace sfprom::collectors
