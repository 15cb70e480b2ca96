// The instance URL that queries are sent to, taken from the serverUrl of a login answer.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace sfprom::sfclient {

// The text that stands for a serverUrl that does not parse; no request can be built on it.
inline constexpr std::string_view kUnparsableInstanceUrl = "Failed to parse URL input";

// The scheme (lower-cased), "://" and the host with its port if one is named; user information,
// path, query and fragment are dropped. A relative reference parses with an empty scheme and host,
// so "" gives "://". kUnparsableInstanceUrl when serverUrl holds a control byte, a malformed
// percent-escape, an empty scheme, a non-numeric port or a character that no host may hold.
std::string instanceUrlOf(std::string_view serverUrl);

// The instance URL of an OAuth token answer, checked before any credential goes there: an absolute
// "https" URL ("http" only when the login URL is "http" itself, for tests and local proxies) naming
// a host, without user information, control characters or spaces. Gives scheme://host[:port];
// fails (malformed answer) naming what is wrong.
// what names the URL in the error ("instance_url refused: ...").
[[nodiscard]] Result<std::string> checkedInstanceUrl(std::string_view instanceUrl, std::string_view loginUrl,
                                                     std::string_view what = "instance_url");

}  // namespace sfprom::sfclient
