// The size beyond which a proc file is not what the collectors expect to read.
#pragma once

#include <cstddef>

namespace sfprom::collectors {

// Every proc file the collectors read is a few KiB at most.
inline constexpr std::size_t kMaxProcFileBytes = std::size_t{1} << 20;

}  // namespace sfprom::collectors
