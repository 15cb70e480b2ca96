// The rows of a process's /proc/<pid>/status: "Key:", white space, a value and perhaps a unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sfprom::collectors {

// The value of row key when it is a plain count ("Threads:\t5").
[[nodiscard]] std::optional<std::int64_t> statusCount(std::string_view status, std::string_view key);

// The value of row key in bytes when it is a size in kB ("VmData:\t  1234 kB"). The kernel's "kB"
// means 1024 bytes.
[[nodiscard]] std::optional<std::int64_t> statusBytes(std::string_view status, std::string_view key);

}  // namespace sfprom::collectors
