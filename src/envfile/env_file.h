// The .env loader: reads variable assignments from a file into the process environment, without
// ever overriding a variable the environment already holds (even with an empty value).
// All or nothing: a file that cannot be read whole, or any line that cannot be parsed, sets nothing.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace sfprom::envfile {

// Loads ".env" from the working directory.
[[nodiscard]] Status loadEnvFile();
// Loads the file at path (the same rules; for tests and tools).
[[nodiscard]] Status loadEnvFile(const std::filesystem::path& path);

}  // namespace sfprom::envfile
