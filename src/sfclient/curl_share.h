// The process-wide libcurl state that every HttpClient joins: the library initialised once, and one
// share handle through which all easy handles pool their connections, DNS answers and TLS sessions,
// so that consecutive scrapes and concurrent sessions reuse each other's idle connections.
#pragma once

#include <curl/curl.h>

namespace sfprom::sfclient {

// The share handle, created (with curl_global_init before it) on first use, safe for use from any
// thread. It lives until the process ends and is never cleaned up: easy handles of sessions still
// running on other threads may hold it while the process exits.
CURLSH* processCurlShare();

}  // namespace sfprom::sfclient
