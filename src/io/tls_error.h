// OpenSSL's reasons, as the one text a failure carries.
#pragma once

#include <string>
#include <string_view>

namespace sfprom::io {

// The text of the most specific (the last queued) OpenSSL error on this thread, or fallback when
// none is queued. The queue is cleared either way, so that a later failure never shows an older
// reason.
[[nodiscard]] std::string takeTlsError(std::string_view fallback = "unknown TLS error");

}  // namespace sfprom::io
