// The Date header's value.
#pragma once

#include <chrono>
#include <string>

namespace sfprom::http {

// IMF-fixdate, always in GMT and English whatever the locale: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point when);

}  // namespace sfprom::http
