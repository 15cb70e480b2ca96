// Parses the whole bytes of an environment file into its entry table. Pure: it reads nothing but
// its argument and touches no process state, so the load can fail before anything is set.
#pragma once

#include <string_view>

#include "base/error.h"
#include "envfile/entries.h"

namespace sfprom::envfile {

// Lines are taken in file order; blank and comment lines are skipped; each other line has its
// comment cut, splits into key and value, and stores its entry, so references in a value see only
// the entries of the lines above it. Fails on a line longer than kMaxLineBytes (before any line is
// parsed) or on the first line without a separator ("Can't separate key from value").
[[nodiscard]] Result<Entries> parseEnvFile(std::string_view bytes);

}  // namespace sfprom::envfile
