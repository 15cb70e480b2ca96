// Reading the proc file system. Proc files report a size of 0 and are generated as they are read,
// so a file is read to its end rather than by its reported size.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "value/error.h"

namespace sfprom::metrics {

// The whole content of the file at path. Fails when it cannot be opened or read, or is larger than
// any proc file we read has reason to be (1 MiB).
[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path);

// The number of entries of the directory at dir, "." and ".." not counted. Fails when the directory
// cannot be listed to its end.
[[nodiscard]] Result<std::size_t> countEntries(const std::filesystem::path& dir);

}  // namespace sfprom::metrics
