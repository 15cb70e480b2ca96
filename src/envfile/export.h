// Moves parsed entries into the process environment without overriding anything already there.
#pragma once

#include "envfile/entries.h"

namespace sfprom::envfile {

// Sets each entry whose key the environment does not hold yet. A name counts as held whatever its
// value, an empty one included. Entries the environment cannot hold (an empty key, a key with "=",
// a NUL byte in key or value) are skipped without a word; the others are set all the same.
// Not thread-safe: it changes the environment of the whole process.
void exportEntries(const Entries& entries);

}  // namespace sfprom::envfile
