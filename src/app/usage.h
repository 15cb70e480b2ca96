// What the command line accepts, and the help that --help prints.
#pragma once

#include <string_view>

namespace sfprom::app {

// The one usage line written to standard error when the command line is not understood.
[[nodiscard]] std::string_view usageLine();

// The usage, every setting with its meaning in one line, and where the README is.
[[nodiscard]] std::string_view helpText();

}  // namespace sfprom::app
