// Secrets kept in files rather than in the environment (systemd's credentials, Kubernetes secret
// volumes): the environment is readable in /proc by the same user and copied into every child.
#pragma once

#include <string>

#include "base/error.h"

namespace sfprom::app {

// The content of the regular file at path (a symbolic link to one is followed), one trailing line
// feed removed: the one an editor or `echo` leaves, which does not belong to the secret. Anything else
// stays, a carriage return or a second line feed included. Fails, without a byte of the content
// in the message, when the file cannot be opened or read, is no regular file or holds more than
// 64 KiB: "open /run/credentials/sfprom.service/pwd: No such file or directory".
[[nodiscard]] Result<std::string> readSecretFile(const std::string& path);

}  // namespace sfprom::app
